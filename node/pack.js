'use strict';
// npm pack's hooks: `copy` puts the lookup library's sources (and the
// project's licence, and docs/node.md as the README) into the package folder, so that the archive builds by
// itself; `clean` removes them again. In an unpacked archive, which has no
// ../lookup, `copy` keeps what is there.
const fs = require('fs');
const path = require('path');

const here = __dirname;
const tree = path.join(here, '..', 'lookup');
const copy = path.join(here, 'lookup');

function copyLibrary() {
  if (!fs.existsSync(path.join(tree, 'sources.txt'))) return;
  fs.rmSync(copy, { recursive: true, force: true });
  fs.mkdirSync(path.join(copy, 'include'), { recursive: true });
  for (const name of fs.readdirSync(tree)) {
    if (/\.(cpp|h|txt)$/.test(name) && name !== 'CMakeLists.txt') {
      fs.copyFileSync(path.join(tree, name), path.join(copy, name));
    }
  }
  for (const name of fs.readdirSync(path.join(tree, 'include'))) {
    fs.copyFileSync(path.join(tree, 'include', name), path.join(copy, 'include', name));
  }
  fs.copyFileSync(path.join(here, '..', 'LICENSE'), path.join(here, 'LICENSE'));
  fs.copyFileSync(path.join(here, '..', 'docs', 'node.md'), path.join(here, 'README.md'));
}

function clean() {
  if (!fs.existsSync(path.join(tree, 'sources.txt'))) return;
  fs.rmSync(copy, { recursive: true, force: true });
  fs.rmSync(path.join(here, 'LICENSE'), { force: true });
  fs.rmSync(path.join(here, 'README.md'), { force: true });
}

if (process.argv[2] === 'copy') copyLibrary();
else if (process.argv[2] === 'clean') clean();
else throw new Error('usage: node pack.js copy|clean');
