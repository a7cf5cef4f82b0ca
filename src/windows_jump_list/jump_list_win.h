// Windows only: the COM writer of the jump list and the process's AppUserModelID.
#pragma once

#include <windows.h>
// The shell's COM interfaces need the types of windows.h.
#include <objbase.h>
#include <propsys.h>
#include <shobjidl.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "jump_list_update.h"

namespace quvo::jump_list {

// Identifiers as Windows documents them; MinGW's import libraries lack several.
inline constexpr CLSID kClsidDestinationList{
    0x77F10CF0, 0x3DB5, 0x4966, {0xB5, 0x20, 0xB7, 0xC5, 0x4F, 0xD3, 0x5E, 0xD6}};
inline constexpr IID kIidCustomDestinationList{
    0x6332DEBF, 0x87B5, 0x4670, {0x90, 0xC0, 0x5E, 0x57, 0xB4, 0x08, 0xA4, 0x9E}};
inline constexpr IID kIidObjectArray{
    0x92CA9DCD, 0x5622, 0x4BBA, {0xA8, 0x05, 0x5E, 0x9F, 0x54, 0x1B, 0xD8, 0xC9}};
inline constexpr CLSID kClsidEnumerableObjectCollection{
    0x2D3468C1, 0x36A7, 0x43B6, {0xAC, 0x24, 0xD3, 0xF0, 0x2F, 0xD9, 0x60, 0x7A}};
inline constexpr IID kIidObjectCollection{
    0x5632B1A4, 0xE38A, 0x400A, {0x92, 0x8A, 0xD4, 0xCD, 0x63, 0x23, 0x02, 0x95}};
inline constexpr CLSID kClsidShellLink{
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID kIidShellLinkW{
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID kIidPropertyStore{
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
inline constexpr PROPERTYKEY kPkeyTitle{
    {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};
inline constexpr PROPERTYKEY kPkeyAppUserModelIsDestListSeparator{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 6};

// Creates an in-process COM object; the system's is CoCreateInstance, tests give fakes.
using ComCreate = std::function<HRESULT(const CLSID&, const IID&, void**)>;
ComCreate system_com_create();

// "{message} (0xHHHHHHHH)" on one line, or the code alone when the system has no message.
std::string com_error_text(HRESULT result);

// The running executable's full path, read into a buffer that grows from `initial_units`.
std::expected<std::wstring, HRESULT> executable_path(std::size_t initial_units = MAX_PATH);

// Enters a single-threaded apartment on the calling thread, writes `tasks` (links with one
// separator between the common and the workbench tasks) and leaves the apartment again.
std::expected<void, std::string> rebuild_jump_list(const std::string& app_id, const TaskList& tasks,
                                                   const ComCreate& create);

// Sets the identifier with `set`; the failure line, or nullopt on success.
std::optional<std::string> app_user_model_id_failure(
    const std::string& app_id, const std::function<HRESULT(const wchar_t*)>& set);

// With the system's setter; a failure is printed to standard error and start-up goes on.
void set_app_user_model_id(const std::string& app_id);

}  // namespace quvo::jump_list
