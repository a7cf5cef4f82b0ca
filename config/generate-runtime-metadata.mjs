// Turns webview2-runtime.json and the build's settings into the compiled-in runtime metadata
// document (RUNTIME_METADATA_JSON): keys in the template's order, two-space indentation and one
// closing line feed.
//
// node generate-runtime-metadata.mjs --out FILE --settings SETTINGS.json
// SETTINGS.json: releaseHost, releaseAccount, sourceFileId and the four digests, each of them
// empty or 64 lower-case hexadecimal characters. An empty digest compiles a document that the
// program rejects, so that it keeps to the system's runtime.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { cppString } from './cpp-literals.mjs';
import { checkReleaseSettings } from './release-settings.mjs';

const here = import.meta.dirname;
const { values: args } = parseArgs({
  options: { out: { type: 'string' }, settings: { type: 'string' } },
});

function fail(message) {
  console.error(`generate-runtime-metadata: ${message}`);
  process.exit(1);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    fail(`${file}: ${error.message}`);
  }
}

if (!args.out || !args.settings) fail('--out and --settings are required');
const settings = readJson(args.settings);
const release = checkReleaseSettings(settings.releaseHost, settings.releaseAccount, fail);

const values = {
  QUVO_RELEASE_HOST: release.host,
  QUVO_RELEASE_ACCOUNT: release.account,
  QUVO_WEBVIEW2_SOURCE_FILE_ID: settings.sourceFileId,
  QUVO_WEBVIEW2_ARCHIVE_SHA256: settings.archiveSha256,
  QUVO_WEBVIEW2_MSEDGE_DLL_SHA256: settings.msedgeDllSha256,
  QUVO_WEBVIEW2_MSEDGEWEBVIEW2_EXE_SHA256: settings.msedgewebview2ExeSha256,
  QUVO_WEBVIEW2_ICUDTL_DAT_SHA256: settings.icudtlDatSha256,
};
for (const [name, value] of Object.entries(values)) {
  if (typeof value !== 'string') fail(`${name} must be a string`);
  if (name.endsWith('_SHA256') && !/^([0-9a-f]{64})?$/.test(value)) {
    fail(`${name} must be empty or 64 lower-case hexadecimal characters`);
  }
}
if (!/^[A-Za-z0-9-]*$/.test(values.QUVO_WEBVIEW2_SOURCE_FILE_ID)) {
  fail('QUVO_WEBVIEW2_SOURCE_FILE_ID must be letters, digits and hyphens');
}

// Substitutes inside the parsed strings, so no setting can change the document's shape.
function substitute(value) {
  if (typeof value === 'string') {
    const text = value.replace(/\$\{([A-Z0-9_]+)\}/g, (whole, name) =>
      name in values ? values[name] : fail(`unknown setting ${whole}`),
    );
    return text;
  }
  if (Array.isArray(value)) return value.map(substitute);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v)]));
  }
  return value;
}

const document =
  JSON.stringify(substitute(readJson(path.join(here, 'webview2-runtime.json'))), null, 2) + '\n';

const code = `// Generated from config/webview2-runtime.json by config/generate-runtime-metadata.mjs; do not edit.
#include "runtime_metadata.h"

namespace quvo::webview2 {

const std::string_view RUNTIME_METADATA_JSON = ${cppString(document)};
const std::string_view runtime_release_host = ${cppString(release.host)};
const std::string_view runtime_release_account = ${cppString(release.account)};

}  // namespace quvo::webview2
`;

fs.mkdirSync(path.dirname(args.out), { recursive: true });
fs.writeFileSync(args.out, code);
