// Turns the application context's sources (app.json, windows.json, updater.json,
// capabilities.json) into compiled-in C++.
//
// node generate-context.mjs --out FILE --release-host HOST --release-account ACCOUNT
//      [--api-origin ORIGIN] [--pubkey BASE64] [--use-dev-server]
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { checkApiOrigin, defaultApiOrigin, originPatterns } from './api-origin.mjs';
import { cppBool, cppString, cppStringVector } from './cpp-literals.mjs';

const here = import.meta.dirname;
const { values: args } = parseArgs({
  options: {
    out: { type: 'string' },
    'release-host': { type: 'string' },
    'release-account': { type: 'string' },
    'api-origin': { type: 'string', default: defaultApiOrigin },
    pubkey: { type: 'string', default: '' },
    'use-dev-server': { type: 'boolean', default: false },
  },
});

function fail(message) {
  console.error(`generate-context: ${message}`);
  process.exit(1);
}

function readJson(name) {
  const file = path.join(here, name);
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    fail(`${file}: ${error.message}`);
  }
}

function expectString(value, where) {
  if (typeof value !== 'string' || value === '') fail(`${where} must be a non-empty string`);
  return value;
}

if (!args.out) fail('--out is required');
const releaseHost = expectString(args['release-host'], 'release host');
const releaseAccount = expectString(args['release-account'], 'release account');
if (!/^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/.test(releaseHost))
  fail(`release host "${releaseHost}" is not a host name`);
if (!/^[A-Za-z0-9_.-]+$/.test(releaseAccount))
  fail(`release account "${releaseAccount}" is not an account name`);

// A minisign public key file in base64: a comment line, then "Ed" + key id + 32-byte key in base64.
function checkPubkey(text) {
  if (text === '') return;
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text)) fail('updater public key is not base64');
  const lines = Buffer.from(text, 'base64')
    .toString('utf8')
    .split('\n')
    .filter((l) => l !== '');
  if (lines.length !== 2 || !lines[0].startsWith('untrusted comment:')) {
    fail('updater public key does not decode to a minisign public key file');
  }
  const key = Buffer.from(lines[1], 'base64');
  if (key.length !== 42 || key[0] !== 0x45 || key[1] !== 0x64) {
    fail('updater public key line is not an Ed25519 minisign key');
  }
}
checkPubkey(args.pubkey);
const apiOrigin = checkApiOrigin(args['api-origin']);
if (apiOrigin.error) fail(apiOrigin.error);

const app = readJson('app.json');
const windows = readJson('windows.json');
const updater = readJson('updater.json');
const capability = readJson('capabilities.json');

const version = expectString(app.version, 'version');
const semver = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.exec(version);
if (!semver) fail(`version "${version}" is not a semantic version`);

const windowKeys = {
  label: 'string',
  create: 'boolean',
  url: 'string',
  title: 'string',
  width: 'number',
  height: 'number',
  minWidth: 'number',
  minHeight: 'number',
  maxWidth: 'number',
  maxHeight: 'number',
  x: 'number',
  y: 'number',
  center: 'boolean',
  resizable: 'boolean',
  maximizable: 'boolean',
  minimizable: 'boolean',
  closable: 'boolean',
  visible: 'boolean',
  focus: 'boolean',
  focusable: 'boolean',
  decorations: 'boolean',
  shadow: 'boolean',
  transparent: 'boolean',
  dragDropEnabled: 'boolean',
  allowLinkPreview: 'boolean',
  generalAutofillEnabled: 'boolean',
};
const required = ['label', 'url', 'title', 'width', 'height'];
const labels = new Set();
for (const [index, window] of windows.entries()) {
  for (const [key, value] of Object.entries(window)) {
    if (!(key in windowKeys)) fail(`windows[${index}]: unknown setting "${key}"`);
    if (typeof value !== windowKeys[key]) fail(`windows[${index}].${key} must be a ${windowKeys[key]}`);
    if (windowKeys[key] === 'number' && (!Number.isInteger(value) || value < 0)) {
      fail(`windows[${index}].${key} must be a whole number of pixels`);
    }
  }
  for (const key of required) if (!(key in window)) fail(`windows[${index}] lacks "${key}"`);
  if (labels.has(window.label)) fail(`window label "${window.label}" defined twice`);
  labels.add(window.label);
  if ('minWidth' in window !== 'minHeight' in window)
    fail(`windows[${index}]: minWidth and minHeight go together`);
  if ('maxWidth' in window !== 'maxHeight' in window)
    fail(`windows[${index}]: maxWidth and maxHeight go together`);
}

for (const label of capability.windows) {
  if (!labels.has(label)) fail(`capability names window "${label}", which is not defined`);
}
const operations = [];
for (const [family, names] of Object.entries(capability.operations)) {
  for (const name of names) {
    if (!/^[a-z_]+$/.test(name)) fail(`operation "${family}|${name}" has an invalid name`);
    operations.push(`plugin:${family}|${name}`);
  }
}
if (new Set(operations).size !== operations.length) fail('an operation is listed twice');

const substitute = (text) =>
  text
    .replaceAll('${QUVO_RELEASE_HOST}', releaseHost)
    .replaceAll('${QUVO_RELEASE_ACCOUNT}', releaseAccount)
    .replaceAll('${QUVO_UPDATER_PUBKEY}', args.pubkey);
const endpoints = updater.endpoints.map(substitute);
for (const endpoint of endpoints) {
  if (!endpoint.startsWith('https://')) fail(`update endpoint "${endpoint}" must use https`);
}

const size = (w, h) => `framework::WindowSize{${w}, ${h}}`;
const optionalSize = (w, h) => (w === undefined ? 'std::nullopt' : size(w, h));
const optionalInt = (v) => (v === undefined ? 'std::nullopt' : String(v));
const windowCode = windows
  .map(
    (w) => `  {
      framework::WindowConfig window;
      window.label = ${cppString(w.label)};
      window.create = ${cppBool(w.create ?? true)};
      window.url = ${cppString(w.url)};
      window.title = ${cppString(w.title)};
      window.size = ${size(w.width, w.height)};
      window.min_size = ${optionalSize(w.minWidth, w.minHeight)};
      window.max_size = ${optionalSize(w.maxWidth, w.maxHeight)};
      window.x = ${optionalInt(w.x)};
      window.y = ${optionalInt(w.y)};
      window.center = ${cppBool(w.center ?? false)};
      window.resizable = ${cppBool(w.resizable ?? true)};
      window.maximizable = ${cppBool(w.maximizable ?? true)};
      window.minimizable = ${cppBool(w.minimizable ?? true)};
      window.closable = ${cppBool(w.closable ?? true)};
      window.visible = ${cppBool(w.visible ?? true)};
      window.focus = ${cppBool(w.focus ?? true)};
      window.focusable = ${cppBool(w.focusable ?? true)};
      window.decorations = ${cppBool(w.decorations ?? true)};
      window.shadow = ${cppBool(w.shadow ?? true)};
      window.transparent = ${cppBool(w.transparent ?? false)};
      window.drag_drop_enabled = ${cppBool(w.dragDropEnabled ?? true)};
      window.allow_link_preview = ${cppBool(w.allowLinkPreview ?? true)};
      window.general_autofill_enabled = ${cppBool(w.generalAutofillEnabled ?? true)};
      context.windows.push_back(std::move(window));
    }`,
  )
  .join('\n');

const code = `// Generated from config/*.json by config/generate-context.mjs; do not edit.
#include "config/app_context.h"

#include <utility>

namespace quvo::config {
namespace {

std::expected<std::vector<framework::UrlPattern>, std::string> parse_patterns(
    std::initializer_list<std::string_view> texts) {
  std::vector<framework::UrlPattern> patterns;
  for (auto text : texts) {
    auto pattern = framework::UrlPattern::parse(text);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

std::expected<framework::AppContext, std::string> build_application_context() {
  framework::AppContext context;
  context.package.product_name = ${cppString(app.productName)};
  context.package.version = framework::SemanticVersion{${semver[1]}, ${semver[2]}, ${semver[3]}, ${cppString(version)}};
  context.package.identifier = ${cppString(app.identifier)};
  context.package.package_name = ${cppString(app.package.name)};
  context.package.authors = ${cppString(app.package.authors)};
  context.package.description = ${cppString(app.package.description)};
  context.build.dev_url = ${cppString(app.build.devUrl)};
  context.build.load_from_dev_server = ${cppBool(args['use-dev-server'])};
  context.build.frontend_dist = ${cppString(app.build.frontendDist)};
  context.build.bundle_icons = ${cppStringVector(app.build.bundleIcons)};
${windowCode}
  context.updater.endpoints = ${cppStringVector(endpoints)};
  context.updater.pubkey = ${cppString(args.pubkey)};
  context.updater.windows_install_mode = ${cppString(updater.windows.installMode)};
  framework::Capability capability;
  capability.identifier = ${cppString(capability.identifier)};
  capability.windows = ${cppStringVector(capability.windows)};
  capability.operations = {
${operations.map((op) => `      ${cppString(op)},`).join('\n')}
  };
  context.capabilities = framework::CapabilitySet({std::move(capability)});
  auto http = parse_patterns({${[...originPatterns(apiOrigin.origin), ...capability.scopes.http].map(cppString).join(', ')}});
  if (!http) return std::unexpected("HTTP allow-list: " + http.error());
  context.http_allow_list = std::move(*http);
  auto opener = parse_patterns({${capability.scopes.opener.map(cppString).join(', ')}});
  if (!opener) return std::unexpected("URL opener scope: " + opener.error());
  context.opener_scope = std::move(*opener);
  context.assets = embedded_assets();
  return context;
}

}  // namespace quvo::config
`;

fs.mkdirSync(path.dirname(args.out), { recursive: true });
fs.writeFileSync(args.out, code);
