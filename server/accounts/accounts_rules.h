// The accounts area's rules as plain functions: the permission catalogue and its key rules,
// administrator states and e-mails, the strictly increasing change time, and the order stages
// of an owner's statistics.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::server::accounts {

struct PermissionEntry {
  std::string_view key;
  std::string_view name;
  std::string_view description;
  std::string_view group;
};

// Every key a role can hold, in the fixed order roles store and show them.
std::span<const PermissionEntry> permission_catalogue();
// The module a key belongs to, which an operator may switch off: "referral" for
// "referral.read".
std::string_view permission_module(std::string_view key);

// Catalogue keys in catalogue order, each ".manage" with its ".read" sibling; the unknown
// keys, in the order given, when there are any.
std::expected<std::vector<std::string>, std::vector<std::string>> normalize_permission_keys(
    std::span<const std::string> keys);

enum class AdminStatus { kPending, kExpired, kActive, kDisabled };
std::string_view admin_status_name(AdminStatus status);

struct AdminState {
  bool registered = false;  // has a password
  bool is_active = false;
  bool invitation_revoked = false;
  bool live_invitation = false;  // an unused invitation that has not expired
};
AdminStatus admin_status(const AdminState& state);

// Text without blanks or at signs, one at sign, and a domain with a full stop inside it.
bool is_valid_admin_email(std::string_view email);

// Switching an administrator off or taking his super-administrator role away, as the rule
// that keeps the back office manageable sees it.
struct SuperAdminChange {
  bool own_account = false;  // the operator changes himself
  bool holds_role = false;   // the account holds the super-administrator role now
  bool active = false;       // registered and switched on now
  bool keeps_active = true;  // still switched on afterwards
  bool keeps_role = true;    // still holds the role afterwards (when he holds it now)
  int64_t other_active = 0;  // other registered, active super administrators
};
enum class SuperAdminRefusal {
  kNone,
  kOwnAccount,  // nobody switches himself off or drops his own role
  kLastActive,  // the last active super administrator stays one
};
SuperAdminRefusal super_admin_refusal(const SuperAdminChange& change);

// A change time later than the previous one even within one millisecond, so a stale
// `expectedUpdatedAt` can never match a newer record.
int64_t next_change_time(int64_t previous, int64_t now);

// The six stages of an owner's order statistics, over the sixteen order statuses.
std::span<const std::string_view> order_stages();
std::span<const std::string_view> order_statuses();
// The stage of a status; nullopt for a status outside the sixteen.
std::optional<std::string_view> order_stage(std::string_view status);
// Orders still being worked on: paid and neither finished nor closed.
bool is_active_order_status(std::string_view status);

// A service provider's login name: a letter, then 2 to 79 letters, digits, ".", "_" or "-".
bool is_valid_provider_login_name(std::string_view name);
// Whether public profile text names a way to reach the provider off the platform: a mobile
// number, a link, an e-mail address or a messaging-app id.
bool has_contact_details(std::string_view text);

}  // namespace quvo::server::accounts
