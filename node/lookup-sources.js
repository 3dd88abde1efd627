'use strict';
// For binding.gyp: `dir` prints where the lookup library's sources are
// (lookup/ in the packed archive, ../lookup in the source tree), `sources`
// prints its source files, one a line, as the library's own lists name them.
const fs = require('fs');
const path = require('path');

const dir = fs.existsSync(path.join(__dirname, 'lookup', 'sources.txt')) ? 'lookup' : '../lookup';
if (process.argv[2] === 'dir') {
  process.stdout.write(dir + '\n');
} else {
  const names = [];
  for (const list of ['sources.txt', process.platform === 'win32' ? 'sources_win32.txt' : 'sources_posix.txt']) {
    for (const line of fs.readFileSync(path.join(__dirname, dir, list), 'utf8').split('\n')) {
      if (line.trim() !== '') names.push(`${dir}/${line.trim()}`);
    }
  }
  process.stdout.write(names.join('\n') + '\n');
}
