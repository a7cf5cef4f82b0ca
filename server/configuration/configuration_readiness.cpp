/*
 * Works out the readiness report in three stages: it loads the settings, turns each dependency
 * into a status and a configured flag through a few small lambdas, and folds the statuses into
 * overallReady. A setting that cannot be read fails the whole report, while a database or file
 * store that does not answer its probe becomes a status inside it.
 */
#include "configuration/configuration_readiness.h"

#include "configuration/configuration_store.h"
#include "schema.h"

namespace quvo::server::configuration {

std::expected<Json, std::string> readiness_report(Database& db, const FileStore& files) {
  auto flag = [&](const char* domain, const char* key) { return live_boolean(db, domain, key); };
  auto infra = [&](const char* key) { return flag("INFRASTRUCTURE", key); };
  const char* kFlags[] = {"httpsEnabled",           "dnsConfigured",
                          "redisRequired",          "objectStorageRequired",
                          "clamavRequired",         "smsServiceEnabled",
                          "corsEnvironmentManaged", "firewallEnvironmentManaged"};
  // Holds the switches of two domains by key. The lookups below use operator[], which would
  // quietly add false for a key that was not loaded, so a new lookup needs its key in one of the
  // two loops.
  std::map<std::string, bool> on;
  for (const char* key : kFlags) {
    auto value = infra(key);
    if (!value)
      return std::unexpected(value.error());
    on[key] = *value;
  }
  for (const char* key : {"tencentTextModerationEnabled", "tencentImageModerationEnabled"}) {
    auto value = flag("CONTENT_RISK", key);
    if (!value)
      return std::unexpected(value.error());
    on[key] = *value;
  }
  auto captcha = flag("SECURITY_ACCOUNT", "tencentCaptchaEnabled");
  auto push = flag("FILE_NOTIFICATION", "tencentPushEnabled");
  auto scanning = flag("CONTENT_RISK", "clamavScanningEnabled");
  auto domain = live_value(db, "INFRASTRUCTURE", "officialDomain");
  if (!captcha || !push || !scanning || !domain)
    return std::unexpected("reading the readiness settings");

  auto entry = [](const char* status, bool configured) {
    return Json{{"status", status}, {"configured", configured}};
  };
  // A required dependency is READY only when a probe found it; nothing else may claim it.
  auto required = [&](bool needed, std::optional<bool> probe) {
    if (probe && *probe)
      return entry("READY", true);
    return needed ? entry("NOT_READY", probe.has_value()) : entry("OPTIONAL", probe.has_value());
  };
  // Declarations of the deployment: READY once declared, optional until then.
  auto declared = [&](bool value) {
    return value ? entry("READY", true) : entry("OPTIONAL", false);
  };
  // A switch that is on proves the setting and not a working provider, hence CONFIG_ONLY instead
  // of READY. Neither status holds back overallReady.
  auto switched = [&](bool value) {
    return value ? entry("CONFIG_ONLY", true) : entry("DISABLED", false);
  };

  auto probe = db.prepare("SELECT 1");
  // The tests run left to right, so a statement that could not be prepared is never stepped. A
  // failure here is reported as NOT_READY and not returned as an error.
  bool database_up = probe && probe->step() && probe->int_at(0) == 1;

  Json deps = Json::object();
  deps["database"] = database_up ? entry("READY", true) : entry("NOT_READY", true);
  // This server runs without the cache service: nothing to probe, so never READY.
  deps["redis"] = required(on["redisRequired"], std::nullopt);
  deps["objectStorage"] = required(on["objectStorageRequired"], files.writable());
  // Nor has it a virus scanner: OPTIONAL unless a setting makes it required.
  deps["clamav"] = required(on["clamavRequired"], std::nullopt);
  // Without a probe the entry says configured false; the scanning switch replaces that flag and
  // leaves the status as it was.
  deps["clamav"]["configured"] = *scanning;
  // The status is fixed for these two; the setting shows in the configured flag alone.
  deps["cors"] = entry("ENVIRONMENT_MANAGED", on["corsEnvironmentManaged"]);
  deps["firewall"] = entry("ENVIRONMENT_MANAGED", on["firewallEnvironmentManaged"]);
  // The type is tested first because get<std::string>() throws on a value that is not a string,
  // such as null.
  deps["officialDomain"] = declared(domain->is_string() && !domain->get<std::string>().empty());
  deps["https"] = declared(on["httpsEnabled"]);
  deps["dns"] = declared(on["dnsConfigured"]);
  deps["sms"] = switched(on["smsServiceEnabled"]);
  deps["tencentModeration"] =
      switched(on["tencentTextModerationEnabled"] || on["tencentImageModerationEnabled"]);
  deps["tencentCaptcha"] = switched(*captcha);
  deps["tencentPush"] = switched(*push);

  bool ready = true;
  // OPTIONAL, DISABLED, CONFIG_ONLY and ENVIRONMENT_MANAGED do not count against readiness. With
  // redisRequired on, redis is NOT_READY and the result is false; with it off, redis is OPTIONAL
  // and has no effect.
  for (const auto& [key, dep] : deps.items())
    ready = ready && dep["status"] != "NOT_READY";
  return Json{{"checkedAt", iso_time(now_millis())},
              {"overallReady", ready},
              {"dependencies", std::move(deps)}};
}

}  // namespace quvo::server::configuration
