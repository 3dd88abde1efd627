'use strict';
// What the tests share: the package under test (VORLAXEN_NODE_PACKAGE: the
// installed archive in the test run; this folder otherwise), the fixture
// databases (VORLAXEN_FIXTURES, written by vorlaxen_php_fixtures), and the
// three modes.
const fs = require('fs');
const os = require('os');
const path = require('path');

const packagePath = process.env.VORLAXEN_NODE_PACKAGE || path.join(__dirname, '..');
const vorlaxen = require(packagePath);

function fixtures() {
  const dir = process.env.VORLAXEN_FIXTURES;
  if (!dir || !fs.existsSync(path.join(dir, 'main.bin'))) {
    throw new Error('VORLAXEN_FIXTURES must name a folder that vorlaxen_php_fixtures wrote ' +
      '(scripts/stages/38-node.sh does so)');
  }
  return dir;
}

function fixture(name) {
  return path.join(fixtures(), name);
}

const MODES = ['file', 'cache', 'shared'];

// The record's properties by the shared table's names.
const PROPERTY = {
  country_short: 'countryShort',
  country_long: 'countryLong',
  region: 'region',
  city: 'city',
  isp: 'isp',
  proxy_type: 'proxyType',
  domain: 'domain',
  usage_type: 'usageType',
  asn: 'asn',
  as: 'as',
  last_seen: 'lastSeen',
  threat: 'threat',
  is_proxy: 'isProxy',
};

// A record as the table writes it (snake-case names), in the addon's names.
function camelRecord(expect) {
  if (expect === null) return null;
  const out = {};
  for (const [name, value] of Object.entries(expect)) {
    if (!(name in PROPERTY)) throw new Error(`unknown field ${name} in a case`);
    out[PROPERTY[name]] = value;
  }
  return out;
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlaxen-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { vorlaxen, packagePath, fixtures, fixture, MODES, PROPERTY, camelRecord, tempDir };
