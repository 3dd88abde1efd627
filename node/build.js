'use strict';
// The install step: builds the addon with node-gyp against the headers of
// the Node that runs this script, which Node installations (and Debian's
// libnode-dev, for Debian's nodejs) keep in include/node beside bin/node.
// With the headers' folder given, node-gyp downloads nothing, and
// node-addon-api's headers are in vendor/: the build needs no network.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

function hasHeaders(dir) {
  return fs.existsSync(path.join(dir, 'include', 'node', 'node_api.h'));
}

function nodeDir() {
  const given = process.env.npm_config_nodedir;
  if (given) return given;
  for (const dir of [path.resolve(path.dirname(process.execPath), '..'), '/usr', '/usr/local']) {
    if (hasHeaders(dir)) return dir;
  }
  return null;
}

const dir = nodeDir();
if (dir === null) {
  console.error(
    'vorlaxen: the Node headers (include/node/node_api.h) were not found beside ' + process.execPath +
      '; install them (Debian: apt-get install libnode-dev) or name their folder in npm_config_nodedir');
  process.exit(1);
}

// npm names the node-gyp it brings in npm_config_node_gyp; run by hand, the
// one inside the npm beside this Node, or else the one on PATH (Debian's
// node-gyp package).
function nodeGyp() {
  if (process.env.npm_config_node_gyp) return process.env.npm_config_node_gyp;
  const bundled = path.resolve(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'node_modules',
    'node-gyp', 'bin', 'node-gyp.js');
  return fs.existsSync(bundled) ? bundled : null;
}

const gyp = nodeGyp();
const command = gyp ? process.execPath : 'node-gyp';
const jobs = process.env.VORLAXEN_JOBS || String(Math.max(1, os.cpus().length));
const args = [...(gyp ? [gyp] : []), 'rebuild', `--nodedir=${dir}`, `--jobs=${jobs}`];
if (process.env.VORLAXEN_DEBUG_BUILD === '1') args.push('--debug');
const result = spawnSync(command, args, { cwd: __dirname, stdio: 'inherit' });
if (result.error) {
  console.error(`vorlaxen: cannot run ${command}: ${result.error.message} (Debian: apt-get install node-gyp)`);
  process.exit(1);
}
process.exit(result.status === null ? 1 : result.status);
