/*
 * Writes the application's Windows jump list through COM. `rebuild_jump_list` enters an apartment,
 * finds the executable, opens a destination list, adds one shell link per task with a separator
 * between the groups, and commits. Objects are made through the `ComCreate` passed in, so a caller
 * can supply something other than the system's function. Inside, failures travel as HRESULTs, and
 * the first one ends the work and is turned into text at the outer level. Small owner types
 * release references, property values and the apartment on every return path.
 */
#include <windows.h>
// The COM and property-store helpers need the types of windows.h.
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <cstdio>

#include "common/text.h"
#include "jump_list_win.h"

namespace quvo::jump_list {
namespace {

// Owns one COM reference.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (ptr_ != nullptr)
      ptr_->Release();
    ptr_ = nullptr;
  }
  // Releases the held object first, because the callee overwrites the pointer without looking at
  // it. The callee's reference then belongs to this object.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&ptr_);
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Owns a PROPVARIANT's contents (a BSTR included).
class PropVariant {
 public:
  // The value must be initialised before use, since the destructor's `PropVariantClear` reads its
  // type tag to decide what to free.
  PropVariant() { PropVariantInit(&value_); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  ~PropVariant() { PropVariantClear(&value_); }
  PROPVARIANT& get() { return value_; }

 private:
  PROPVARIANT value_;
};

// Leaves the apartment on every path once it was entered.
class Apartment {
 public:
  Apartment()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    // Every successful `CoInitializeEx`, S_FALSE for an already entered apartment included, needs
    // one `CoUninitialize`. A failed one, such as a thread already in another mode, must have
    // none.
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

template <class T>
HRESULT create_object(const ComCreate& create, const CLSID& clsid, const IID& iid, ComRef<T>& out) {
  const HRESULT result = create(clsid, iid, out.put());
  if (FAILED(result))
    return result;
  // Success without an object is an error too.
  return out ? S_OK : E_POINTER;
}

// Asks an existing object for another interface; the result is a reference of its own, released
// apart from `object`.
template <class T>
HRESULT query(IUnknown* object, const IID& iid, ComRef<T>& out) {
  const HRESULT result = object->QueryInterface(iid, out.put());
  if (FAILED(result))
    return result;
  return out ? S_OK : E_POINTER;
}

std::wstring wide(std::string_view text) {
  // Our own tables and identifiers are valid UTF-8; an invalid one would become empty.
  return plugins::utf8_to_wide(text).value_or(std::wstring());
}

// Sets one property on a shell link through its property store. `value` stays owned by the caller,
// and `Commit` is needed for the change to take effect on the link.
HRESULT set_property(IUnknown* link, const PROPERTYKEY& key, PropVariant& value) {
  ComRef<IPropertyStore> store;
  if (const HRESULT r = query(link, kIidPropertyStore, store); FAILED(r))
    return r;
  if (const HRESULT r = store->SetValue(key, value.get()); FAILED(r))
    return r;
  return store->Commit();
}

// A separator is a shell link without a path, marked only by this boolean property.
HRESULT add_separator(const ComCreate& create, IObjectCollection* collection) {
  ComRef<IShellLinkW> link;
  if (const HRESULT r = create_object(create, kClsidShellLink, kIidShellLinkW, link); FAILED(r))
    return r;
  PropVariant separator;
  // The tag tells readers which union member is valid, and a true VARIANT_BOOL is -1, hence
  // `VARIANT_TRUE`.
  separator.get().vt = VT_BOOL;
  separator.get().boolVal = VARIANT_TRUE;
  if (const HRESULT r = set_property(link.get(), kPkeyAppUserModelIsDestListSeparator, separator);
      FAILED(r))
    return r;
  return collection->AddObject(link.get());
}

// Builds one link that starts this executable again with the action's argument. The link is added
// to the collection last, so one that failed halfway never gets in.
HRESULT add_task(const ComCreate& create, IObjectCollection* collection,
                 WindowsJumpListAction action, const std::wstring& exe,
                 const std::wstring& folder) {
  const ActionInfo& info = action_info(action);
  ComRef<IShellLinkW> link;
  if (const HRESULT r = create_object(create, kClsidShellLink, kIidShellLinkW, link); FAILED(r))
    return r;
  const std::wstring arguments = wide(jump_list_argument(action));
  const std::wstring description = wide(info.description);
  // Each setter runs only if the one before succeeded, so `r` ends up holding the first failure.
  HRESULT r = link->SetPath(exe.c_str());
  if (SUCCEEDED(r))
    r = link->SetArguments(arguments.c_str());
  if (SUCCEEDED(r))
    r = link->SetDescription(description.c_str());
  if (SUCCEEDED(r))
    r = link->SetWorkingDirectory(folder.c_str());
  if (SUCCEEDED(r))
    r = link->SetIconLocation(exe.c_str(), 0);
  if (FAILED(r))
    return r;
  PropVariant title;
  title.get().vt = VT_BSTR;
  // From here the BSTR belongs to `title`, which frees it on every return. `SysAllocString`
  // returns null when memory runs out.
  title.get().bstrVal = SysAllocString(wide(info.title).c_str());
  if (title.get().bstrVal == nullptr)
    return E_OUTOFMEMORY;
  // The visible name of a task comes from the title property; the description set above is only
  // its tooltip.
  if (r = set_property(link.get(), kPkeyTitle, title); FAILED(r))
    return r;
  return collection->AddObject(link.get());
}

// Steps after BeginList: the user tasks (when there are any), then the commit.
HRESULT fill_and_commit(const ComCreate& create, ICustomDestinationList* list,
                        const TaskList& tasks, const std::wstring& exe,
                        const std::wstring& folder) {
  // With no tasks the collection is skipped but the commit still happens, which replaces an
  // earlier list with one that has no tasks.
  if (!tasks.empty()) {
    ComRef<IObjectCollection> collection;
    if (const HRESULT r = create_object(create, kClsidEnumerableObjectCollection,
                                        kIidObjectCollection, collection);
        FAILED(r))
      return r;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // Only the step from a common action to a workbench one gets a separator. With `open_home`
      // (0) followed by `open_quotes` (7), it goes before `open_quotes`; a list of one group gets
      // none.
      if (i > 0 && !is_common(tasks[i]) && is_common(tasks[i - 1])) {
        if (const HRESULT r = add_separator(create, collection.get()); FAILED(r))
          return r;
      }
      if (const HRESULT r = add_task(create, collection.get(), tasks[i], exe, folder); FAILED(r))
        return r;
    }
    ComRef<IObjectArray> array;
    // `AddUserTasks` takes the read-only array interface, which the same collection object also
    // offers.
    if (const HRESULT r = query(collection.get(), kIidObjectArray, array); FAILED(r))
      return r;
    if (const HRESULT r = list->AddUserTasks(array.get()); FAILED(r))
      return r;
  }
  return list->CommitList();
}

// Cuts at the last slash of either kind: `C:\App\a.exe` gives `C:\App`. A path without one gives
// the current folder.
std::wstring folder_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos)
    return L".";
  return path.substr(0, slash);
}

}  // namespace

ComCreate system_com_create() {
  return [](const CLSID& clsid, const IID& iid, void** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
  };
}

// The code is added in brackets after the system's message, or stands alone when there is none:
// `E_POINTER` without a message gives `0x80004003`. Ten characters and the closing zero fit the
// 16-byte buffer.
std::string com_error_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  const std::string message = plugins::win32_system_message(static_cast<unsigned long>(result));
  return message.empty() ? std::string(code) : message + " (" + code + ")";
}

std::expected<std::wstring, HRESULT> executable_path(std::size_t initial_units) {
  // At least one unit, because doubling a size of zero would never grow the buffer.
  std::wstring path(initial_units == 0 ? 1 : initial_units, L'\0');
  for (;;) {
    // Returns the length without the closing zero when the path fits, and the full buffer size
    // when it was cut; so only `n < path.size()` proves a whole path.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
    // A full buffer may hold a cut path: grow and read again.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Ends the doubling: starting at 1, the buffer goes 2, 4, 8 and so on up to 32768 units, and a
    // path that does not fit even then is reported as an error.
    if (path.size() >= 32768)
      return std::unexpected(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
}

std::expected<void, std::string> rebuild_jump_list(const std::string& app_id, const TaskList& tasks,
                                                   const ComCreate& create) {
  // Declared first so that it is destroyed last: the COM references below must be released before
  // the apartment is left.
  Apartment apartment;
  if (FAILED(apartment.result()))
    return std::unexpected(com_error_text(apartment.result()));
  auto exe = executable_path();
  if (!exe)
    return std::unexpected(com_error_text(exe.error()));
  const std::wstring folder = folder_of(*exe);

  ComRef<ICustomDestinationList> list;
  if (const HRESULT r =
          create_object(create, kClsidDestinationList, kIidCustomDestinationList, list);
      FAILED(r))
    return std::unexpected(com_error_text(r));
  // The id has to be set before `BeginList`, which opens the list belonging to that id.
  if (const HRESULT r = list->SetAppID(wide(app_id).c_str()); FAILED(r))
    return std::unexpected(com_error_text(r));
  // `BeginList` requires both outputs; neither is read here, because only user tasks are written.
  UINT min_slots = 0;
  ComRef<IObjectArray> removed;
  if (const HRESULT r = list->BeginList(&min_slots, kIidObjectArray, removed.put()); FAILED(r))
    return std::unexpected(com_error_text(r));

  // From a successful `BeginList` on, the list is open and must end in a commit or an abort;
  // keeping these steps in one function leaves a single place to abort.
  if (const HRESULT r = fill_and_commit(create, list.get(), tasks, *exe, folder); FAILED(r)) {
    list->AbortList();  // its own failure changes nothing: the first error is reported
    return std::unexpected(com_error_text(r));
  }
  return {};
}

}  // namespace quvo::jump_list
