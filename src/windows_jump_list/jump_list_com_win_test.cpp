/*
 * Runs rebuild_jump_list against in-memory COM objects, so its exact call sequence, its link
 * contents and its handling of failures can be compared without a real taskbar list.
 * ComWriter::create takes the place of COM class creation and hands out FakeList, FakeCollection
 * and FakeLink objects. They all share one ComLog, which records calls and injects errors or
 * missing objects. The log and the created links outlive a single rebuild, so tests that loop over
 * cases clear the recorded calls before each one. The closing tests check the error text,
 * executable path and application id helpers without the fakes.
 */
#include "jump_list_win.h"

#include <gtest/gtest.h>

#include <map>

#include "common/text.h"

namespace quvo::jump_list {
namespace {

using enum WindowsJumpListAction;

// A null pointer reads as empty text and a failed conversion as "?", so a bad string shows up as a
// mismatch in a comparison instead of ending the test.
std::string utf8(const wchar_t* text) {
  return text == nullptr ? "" : plugins::wide_to_utf8(text).value_or("?");
}

// Every call the writer makes, and the ones that fail on demand.
struct ComLog {
  std::vector<std::string> calls;
  std::map<std::string, int> counts;
  // Call name (e.g. "link.SetArguments") → the occurrence that fails and with what.
  std::map<std::string, std::pair<int, HRESULT>> failures;
  std::string null_call;  // answers S_OK without an object
  int live = 0;           // fake objects not yet destroyed

  // The call is logged before its result is looked up, so a call that is made to fail still
  // appears in the expected sequences.
  HRESULT record(const std::string& name, const std::string& detail = "") {
    calls.push_back(detail.empty() ? name : name + " " + detail);
    return result_of(name);
  }
  // Counts without logging, for the link's many setters.
  HRESULT result_of(const std::string& name) {
    // A name is counted only while it has an entry in failures, and only the chosen occurrence
    // fails. With {2, E_ACCESSDENIED} the first call returns S_OK, the second E_ACCESSDENIED and
    // the third S_OK again.
    auto it = failures.find(name);
    return it != failures.end() && ++counts[name] == it->second.first ? it->second.second : S_OK;
  }
};

// Reference counting shared by the fakes. One AddRef and Release pair overrides that of every
// listed interface, so a reference taken through one interface may be released through another.
// The live count rises and falls with construction and destruction, which is how a leaked
// reference becomes visible at the end of a test.
template <class... Interfaces>
class Fake : public Interfaces... {
 public:
  explicit Fake(ComLog& log) : log_(log) { ++log_.live; }
  virtual ~Fake() { --log_.live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is copied first because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  ComLog& log_;

 private:
  // Whoever calls new holds this first reference and has to release it.
  ULONG refs_ = 1;
};

// A shell link and its property store in one object, as the writer reaches the store by querying
// the link. Setters keep the last value they were given, and order keeps the sequence of calls on
// this one link, which the shared log leaves out.
class FakeLink final : public Fake<IShellLinkW, IPropertyStore> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // IUnknown goes through IShellLinkW because the class contains two IUnknown bases and a direct
    // cast would be ambiguous. Each interface needs its own cast, since the two base pointers
    // differ.
    if (iid == IID_IUnknown || iid == kIidShellLinkW) {
      *out = static_cast<IShellLinkW*>(this);
    } else if (iid == kIidPropertyStore) {
      // Reports success with a null pointer. It returns before AddRef, as no reference was handed
      // out.
      if (log_.null_call == "link.QueryInterface(IPropertyStore)")
        return S_OK;
      *out = static_cast<IPropertyStore*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR value) override { return set("SetPath", path, value); }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR value) override {
    return set("SetArguments", arguments, value);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR value) override {
    return set("SetDescription", description, value);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR value) override {
    return set("SetWorkingDirectory", working_directory, value);
  }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR value, int index) override {
    icon_index = index;
    return set("SetIconLocation", icon, value);
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    order.push_back("SetValue");
    // An injected failure leaves title and separator untouched, while the attempt is already in
    // order.
    if (const HRESULT r = log_.result_of("store.SetValue"); FAILED(r))
      return r;
    // Key and variant type must both match. A title passed as anything but a BSTR falls through to
    // other_properties and leaves title empty.
    if (key == kPkeyTitle && value.vt == VT_BSTR) {
      title = utf8(value.bstrVal);
      // SysStringLen reads the length stored in front of a BSTR, not the position of the
      // terminator, so it shows whether the value was really allocated as a BSTR.
      title_length = SysStringLen(value.bstrVal);
    } else if (key == kPkeyAppUserModelIsDestListSeparator && value.vt == VT_BOOL) {
      separator = value.boolVal == VARIANT_TRUE;
    } else {
      other_properties = true;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    order.push_back("Commit");
    return log_.result_of("store.Commit");
  }

  // What the shell would show: a separator, or the task named by the link's argument.
  std::string shown() const {
    // This has to come first: a separator has no arguments, and substr throws std::out_of_range
    // when the text is shorter than the 17-character prefix. For a task,
    // "--quvo-jump-list=open-home" yields "open-home".
    if (separator)
      return "separator";
    return arguments.substr(std::string("--quvo-jump-list=").size());
  }

  std::string path, arguments, description, working_directory, icon, title;
  int icon_index = -1;
  UINT title_length = 0;
  bool separator = false;
  bool other_properties = false;
  std::vector<std::string> order;

  // Unused by the writer.
  HRESULT STDMETHODCALLTYPE GetPath(LPWSTR, int, WIN32_FIND_DATAW*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }

 private:
  // Records the call and the value even when the call is made to fail. Failure keys take the
  // "link." prefix, while order holds the bare method name.
  HRESULT set(const char* name, std::string& field, LPCWSTR value) {
    order.push_back(name);
    field = utf8(value);
    return log_.result_of(std::string("link.") + name);
  }
};

// Holds one reference to each added object and gives them back in its destructor, so links stay
// alive as long as the collection does.
class FakeCollection final : public Fake<IObjectCollection> {
 public:
  using Fake::Fake;
  ~FakeCollection() override {
    for (auto* object : objects)
      object->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIidObjectArray && iid != kIidObjectCollection)
      return E_NOINTERFACE;
    // Only the query for IObjectArray can be made to come back empty, so creating the collection
    // through another interface still works.
    if (log_.null_call == "collection.QueryInterface(IObjectArray)" && iid == kIidObjectArray)
      return S_OK;
    *out = static_cast<IObjectCollection*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddObject(IUnknown* object) override {
    IShellLinkW* link = nullptr;
    // The object is asked for its link interface to find out what it would show. The downcast
    // below relies on the links in these tests being FakeLink objects. The reference gained here
    // is temporary and is released before the call is logged.
    object->QueryInterface(kIidShellLinkW, reinterpret_cast<void**>(&link));
    const std::string shown = link ? static_cast<FakeLink*>(link)->shown() : "?";
    if (link)
      link->Release();
    const HRESULT result = log_.record("collection.AddObject", shown);
    // A refused object is logged but not kept, so no reference to it is taken.
    if (SUCCEEDED(result)) {
      object->AddRef();
      objects.push_back(object);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = static_cast<UINT>(objects.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(UINT index, REFIID iid, void** out) override {
    return index < objects.size() ? objects[index]->QueryInterface(iid, out) : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE AddFromArray(IObjectArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveObjectAt(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }

  std::vector<IUnknown*> objects;
};

// Logs the list-level calls. Their order is what most tests compare, because a list that was begun
// has to end in either CommitList or AbortList.
class FakeList final : public Fake<ICustomDestinationList> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIidCustomDestinationList)
      return E_NOINTERFACE;
    *out = static_cast<ICustomDestinationList*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAppID(LPCWSTR id) override {
    return log_.record("list.SetAppID", utf8(id));
  }
  HRESULT STDMETHODCALLTYPE BeginList(UINT* slots, REFIID iid, void** removed) override {
    *slots = 10;
    *removed = nullptr;
    const HRESULT result = log_.record("list.BeginList");
    // The array of removed items starts with one reference that belongs to the caller. It is not
    // in the fixture's kept list, so a writer that forgets to release it leaves live above zero.
    if (SUCCEEDED(result) && iid == kIidObjectArray) {
      auto* empty = new FakeCollection(log_);
      *removed = static_cast<IObjectArray*>(empty);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE AddUserTasks(IObjectArray* tasks) override {
    // The number of entries goes into the log, with separators included: three tasks and one
    // separator give "list.AddUserTasks 4".
    UINT count = 0;
    tasks->GetCount(&count);
    return log_.record("list.AddUserTasks", std::to_string(count));
  }
  HRESULT STDMETHODCALLTYPE CommitList() override { return log_.record("list.CommitList"); }
  HRESULT STDMETHODCALLTYPE AbortList() override { return log_.record("list.AbortList"); }
  HRESULT STDMETHODCALLTYPE AppendCategory(LPCWSTR, IObjectArray*) override {
    return log_.record("list.AppendCategory");
  }
  HRESULT STDMETHODCALLTYPE AppendKnownCategory(KNOWNDESTCATEGORY) override {
    return log_.record("list.AppendKnownCategory");
  }
  HRESULT STDMETHODCALLTYPE GetRemovedDestinations(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteList(LPCWSTR) override { return log_.record("list.DeleteList"); }
};

// Owns the log and an extra reference to every object made by create, which lets a test read a
// link after the writer has released it.
class ComWriter : public ::testing::Test {
 protected:
  void TearDown() override {
    // The links are plain pointers without a reference of their own, so they are dropped before
    // the releases below can destroy what they point to.
    links.clear();
    for (auto* object : kept)
      object->Release();
    kept.clear();
    // Every reference the writer took was given back.
    EXPECT_EQ(log.live, 0);
  }

  ComCreate create = [this](const CLSID& clsid, const IID& iid, void** out) -> HRESULT {
    *out = nullptr;
    // The kind is both the log text and the key for injected results, as in "create link". A class
    // id outside these three is logged as "unknown" and refused.
    std::string kind = clsid == kClsidDestinationList              ? "list"
                       : clsid == kClsidEnumerableObjectCollection ? "collection"
                       : clsid == kClsidShellLink                  ? "link"
                                                                   : "unknown";
    // An injected failure wins over an empty success, and neither creates an object.
    if (const HRESULT r = log.record("create " + kind); FAILED(r))
      return r;
    if (log.null_call == "create " + kind)
      return S_OK;
    IUnknown* object = nullptr;
    if (kind == "list") {
      object = static_cast<ICustomDestinationList*>(new FakeList(log));
    } else if (kind == "collection") {
      object = static_cast<IObjectCollection*>(new FakeCollection(log));
    } else if (kind == "link") {
      auto* link = new FakeLink(log);
      links.push_back(link);
      object = static_cast<IShellLinkW*>(link);
    } else {
      return REGDB_E_CLASSNOTREG;
    }
    kept.push_back(object);  // our own reference, for inspection
    // QueryInterface adds the writer's reference on top of the one in kept. Once the writer has
    // released its own, the count is back at 1 and the object is still readable.
    return object->QueryInterface(iid, out);
  };

  std::expected<void, std::string> rebuild(const TaskList& tasks) {
    auto result = rebuild_jump_list("com.quvo.admin", tasks, create);
    // The apartment was left: this thread can enter one afresh.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
    return result;
  }

  ComLog log;
  std::vector<IUnknown*> kept;
  std::vector<FakeLink*> links;
};

using Calls = std::vector<std::string>;

// A separator appears only when both groups have tasks. Each link is created, filled and added
// before the next one is created, so the expected log alternates between the two calls.
TEST_F(ComWriter, WritesLinksWithOneSeparatorBetweenTheGroups) {
  struct Case {
    const char* name;
    TaskList tasks;
    Calls added;
  };
  const Case cases[] = {
      {"both groups",
       {open_home, open_quotes, open_audit_logs},
       {"open-home", "separator", "open-quotes", "open-audit-logs"}},
      {"only common", {open_home, search_orders}, {"open-home", "search-orders"}},
      {"only workbench", {open_quotes, open_audit_logs}, {"open-quotes", "open-audit-logs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    ASSERT_TRUE(rebuild(c.tasks));
    Calls expected = {"create list", "list.SetAppID com.quvo.admin", "list.BeginList",
                      "create collection"};
    for (const auto& shown : c.added) {
      expected.push_back("create link");
      expected.push_back("collection.AddObject " + shown);
    }
    expected.push_back("list.AddUserTasks " + std::to_string(c.added.size()));
    expected.push_back("list.CommitList");
    EXPECT_EQ(log.calls, expected);
  }
}

TEST_F(ComWriter, ALinkStartsThisExecutableWithItsArgumentAndTitle) {
  ASSERT_TRUE(rebuild({open_home, open_quotes}));
  // Two tasks from different groups make three links in creation order: the first task, the
  // separator and the second task.
  ASSERT_EQ(links.size(), 3u);
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  const std::string path = plugins::wide_to_utf8(*exe).value();
  // Everything before the last backslash, so "C:\app\a.exe" gives "C:\app" without a trailing
  // separator.
  const std::string folder = path.substr(0, path.find_last_of('\\'));

  const FakeLink& home = *links[0];
  EXPECT_EQ(home.order, (Calls{"SetPath", "SetArguments", "SetDescription", "SetWorkingDirectory",
                               "SetIconLocation", "SetValue", "Commit"}));
  EXPECT_EQ(home.path, path);
  EXPECT_EQ(home.arguments, "--quvo-jump-list=open-home");
  EXPECT_EQ(home.description, "打开岚岳电竞管理后台运营待办");
  EXPECT_EQ(home.working_directory, folder);
  EXPECT_EQ(home.icon, path);
  EXPECT_EQ(home.icon_index, 0);
  EXPECT_EQ(home.title, "查看运营待办");
  EXPECT_EQ(home.title_length, 6u);  // a BSTR carries its length
  EXPECT_FALSE(home.separator);

  const FakeLink& separator = *links[1];
  // Every setter adds to order, so this also shows that a separator gets no path, arguments or
  // icon.
  EXPECT_EQ(separator.order, (Calls{"SetValue", "Commit"}));
  EXPECT_TRUE(separator.separator);
  EXPECT_FALSE(separator.other_properties);

  EXPECT_EQ(links[2]->title, "报价工作台");
  EXPECT_EQ(links[2]->description, "打开报价工作台");
}

TEST_F(ComWriter, AnEmptyListCommitsWithoutUserTasks) {
  ASSERT_TRUE(rebuild({}));
  EXPECT_EQ(log.calls, (Calls{"create list", "list.SetAppID com.quvo.admin", "list.BeginList",
                              "list.CommitList"}));
}

// Once BeginList has succeeded, every failure has to end in AbortList, and the error reported is
// the one that started it. When CommitList fails with E_FAIL and AbortList then fails with
// E_UNEXPECTED, the result is E_FAIL.
TEST_F(ComWriter, AFailureAfterBeginListAbortsAndNamesTheFirstCode) {
  struct Case {
    const char* name;
    std::map<std::string, std::pair<int, HRESULT>> failures;
    HRESULT reported;
    Calls tail;  // the calls after BeginList
  };
  const Case cases[] = {
      {"second task",
       {{"link.SetArguments", {2, E_ACCESSDENIED}}},
       E_ACCESSDENIED,
       {"create collection", "create link", "collection.AddObject open-home", "create link",
        "list.AbortList"}},
      {"no collection class",
       {{"create collection", {1, REGDB_E_CLASSNOTREG}}},
       REGDB_E_CLASSNOTREG,
       {"create collection", "list.AbortList"}},
      {"title not stored",
       {{"store.Commit", {1, E_OUTOFMEMORY}}},
       E_OUTOFMEMORY,
       {"create collection", "create link", "list.AbortList"}},
      {"tasks refused",
       {{"list.AddUserTasks", {1, E_INVALIDARG}}},
       E_INVALIDARG,
       {"create collection", "create link", "collection.AddObject open-home", "list.AddUserTasks 1",
        "list.AbortList"}},
      {"commit and abort both fail",
       {{"list.CommitList", {1, E_FAIL}}, {"list.AbortList", {1, E_UNEXPECTED}}},
       E_FAIL,
       {"create collection", "create link", "collection.AddObject open-home", "list.AddUserTasks 1",
        "list.CommitList", "list.AbortList"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    // Counts survive a rebuild, so for a name used again the chosen occurrence would otherwise be
    // reached too early.
    log.counts.clear();
    log.failures = c.failures;
    // Failing the second SetArguments needs a second link. Both tasks are in the common group, so
    // no separator link comes between them.
    const bool two_tasks = c.failures.contains("link.SetArguments");
    auto result = rebuild(two_tasks ? TaskList{open_home, search_orders} : TaskList{open_home});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), com_error_text(c.reported));
    Calls expected = {"create list", "list.SetAppID com.quvo.admin", "list.BeginList"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(log.calls, expected);
  }
}

// Until BeginList succeeds there is nothing to abort, so the log has to stop at the failing call.
TEST_F(ComWriter, AFailureBeforeBeginListEndsWithoutAborting) {
  const std::pair<const char*, Calls> cases[] = {
      {"create list", {"create list"}},
      {"list.SetAppID", {"create list", "list.SetAppID com.quvo.admin"}},
      {"list.BeginList", {"create list", "list.SetAppID com.quvo.admin", "list.BeginList"}},
  };
  for (const auto& [fail, calls] : cases) {
    SCOPED_TRACE(fail);
    log.calls.clear();
    log.counts.clear();
    log.failures = {{fail, {1, E_NOTIMPL}}};
    auto result = rebuild({open_home});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), com_error_text(E_NOTIMPL));
    EXPECT_EQ(log.calls, calls);
  }
}

TEST_F(ComWriter, SuccessWithoutAnObjectIsAPointerError) {
  for (const char* call : {"create list", "create link", "link.QueryInterface(IPropertyStore)",
                           "collection.QueryInterface(IObjectArray)"}) {
    SCOPED_TRACE(call);
    log.calls.clear();
    log.null_call = call;
    auto result = rebuild({open_home});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), com_error_text(E_POINTER));
    // Without a list object there is nothing to abort. The other three come after BeginList, so
    // the last call has to be AbortList.
    EXPECT_EQ(log.calls.back() == "list.AbortList", std::string(call) != "create list");
  }
}

// The thread is already multithreaded, so the writer cannot enter its single-threaded apartment
// and must stop before creating anything. A failed CoInitializeEx must not be paired with
// CoUninitialize, as that would close the caller's apartment. The rebuild helper is bypassed
// because its own probe expects a thread without an apartment.
TEST_F(ComWriter, AnApartmentThatCannotBeEnteredIsNotLeft) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  auto result = rebuild_jump_list("com.quvo.admin", {open_home}, create);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), com_error_text(RPC_E_CHANGED_MODE));
  EXPECT_TRUE(log.calls.empty());
  // Our own multithreaded apartment is still entered once.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // One call for each successful CoInitializeEx above; S_FALSE counts as a success and needs its
  // own.
  CoUninitialize();
  CoUninitialize();
}

TEST(ComErrorText, MessageAndCodeOnOneLineOrTheCodeAlone) {
  const std::string with_message = com_error_text(E_NOTIMPL);
  EXPECT_TRUE(with_message.ends_with(" (0x80004001)")) << with_message;
  // Being longer than the suffix shows that a system message stands in front of the code.
  EXPECT_GT(with_message.size(), std::string(" (0x80004001)").size());
  EXPECT_EQ(with_message.find_first_of("\r\n"), std::string::npos) << with_message;
  EXPECT_EQ(com_error_text(static_cast<HRESULT>(0xA0001234)), "0xA0001234");
}

TEST(ExecutablePath, AShortBufferGrowsToTheWholePath) {
  auto full = executable_path();
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->ends_with(L"windows_jump_list_test.exe"));
  // A starting size far too small has to give the same path as the default, not a cut-off one.
  EXPECT_EQ(executable_path(4), full);
  EXPECT_EQ(executable_path(full->size()), full);  // exactly full: no room for the NUL
}

TEST(AppUserModelId, AFailureIsOneLineWithTheSystemError) {
  std::vector<std::wstring> passed;
  auto refuse = [&](const wchar_t* id) {
    passed.emplace_back(id);
    return E_ACCESSDENIED;
  };
  EXPECT_EQ(app_user_model_id_failure("com.quvo.admin", refuse),
            "failed to set Windows AppUserModelID: " + com_error_text(E_ACCESSDENIED));
  auto accept = [&](const wchar_t* id) {
    passed.emplace_back(id);
    return S_OK;
  };
  EXPECT_EQ(app_user_model_id_failure("", accept), std::nullopt);
  // Both callbacks append to the same vector, so this is checked before refuse runs again below
  // and adds a third entry.
  EXPECT_EQ(passed, (std::vector<std::wstring>{L"com.quvo.admin", L""}));
  const auto line = app_user_model_id_failure("com.quvo.admin", refuse).value();
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quvo::jump_list
