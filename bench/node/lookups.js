'use strict';
// Lookups per second of the vorlaxen addon and of npm's maxmind on the same
// data, in one process, one core, the same random addresses for each:
//   node lookups.js VORLAXEN_PACKAGE MAXMIND_PACKAGE DB.bin DB.mmdb [--count N] [--rounds N]
// Prints a table of each reader's median of the rounds (ns a lookup and
// millions a second) and the addon's ratio to each of the peer's forms.
const fs = require('fs');

const [vorlaxenPath, maxmindPath, binPath, mmdbPath, ...rest] = process.argv.slice(2);
if (!mmdbPath) {
  console.error('usage: node lookups.js VORLAXEN_PACKAGE MAXMIND_PACKAGE DB.bin DB.mmdb [--count N] [--rounds N]');
  process.exit(2);
}
let count = 1000000;
let rounds = 7;
for (let i = 0; i < rest.length; i += 2) {
  if (rest[i] === '--count') count = Number(rest[i + 1]);
  else if (rest[i] === '--rounds') rounds = Number(rest[i + 1]);
  else throw new Error(`unknown option ${rest[i]}`);
}

const { Database } = require(vorlaxenPath);
const maxmind = require(maxmindPath);

// A fixed stream of addresses (xorshift), so that every reader and every
// run sees the same ones.
function addresses(family, n) {
  let state = 0x9e3779b9;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  const out = new Array(n);
  for (let i = 0; i < n; ++i) {
    if (family === 4) {
      const a = next();
      out[i] = `${a >>> 24}.${(a >>> 16) & 255}.${(a >>> 8) & 255}.${a & 255}`;
    } else {
      // Inside 2000::/4, where the set's IPv6 ranges are.
      const groups = [];
      for (let g = 0; g < 8; ++g) groups.push((next() & 0xffff).toString(16));
      groups[0] = (0x2000 | (Number.parseInt(groups[0], 16) & 0x0fff)).toString(16);
      out[i] = groups.join(':');
    }
  }
  return out;
}

// A loop of its own for each reader, so that no reader's call site is
// shared with another's (which would make it polymorphic and slow for all).
function makeMeasure() {
  // eslint-disable-next-line no-new-func
  return new Function('lookup', 'list', `
    let sink = 0;
    const start = process.hrtime.bigint();
    for (let i = 0; i < list.length; ++i) {
      const r = lookup(list[i]);
      if (r !== null && r !== undefined) sink += 1;
    }
    return { ns: Number(process.hrtime.bigint() - start) / list.length, sink };`);
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[s.length >> 1];
}

async function main() {
  const buffer = fs.readFileSync(mmdbPath);
  const withCache = await maxmind.open(mmdbPath);
  const noCache = new maxmind.Reader(buffer);
  const readers = [
    ['vorlaxen cache memory', new Database(binPath, { mode: 'cache' })],
    ['vorlaxen shared memory', new Database(binPath, { mode: 'shared' })],
    ['vorlaxen file I/O', new Database(binPath, { mode: 'file' })],
  ];
  const results = [];
  for (const family of [4, 6]) {
    const list = addresses(family, count);
    const rows = [
      ...readers.map(([name, db]) => [name, (ip) => db.lookup(ip), makeMeasure()]),
      // What a lookup costs without a record to hand back.
      ['vorlaxen cache memory, isProxy', (ip) => readers[0][1].isProxy(ip), makeMeasure()],
      ['maxmind, default cache', (ip) => withCache.get(ip), makeMeasure()],
      ['maxmind, no cache', (ip) => noCache.get(ip), makeMeasure()],
    ];
    const times = rows.map(() => []);
    for (let round = 0; round < rounds; ++round) {
      rows.forEach(([, lookup, measure], i) => times[i].push(measure(lookup, list).ns));
    }
    rows.forEach(([name], i) => results.push({ family, name, ns: median(times[i]) }));
  }
  const cpu = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/);
  console.log(`node ${process.version}, ${cpu ? cpu[1] : 'unknown processor'}, ${count} addresses, ` +
    `median of ${rounds} rounds`);
  console.log('family | reader | ns a lookup | M lookups/s | vorlaxen cache memory: times faster');
  for (const r of results) {
    const ours = results.find((x) => x.family === r.family && x.name === 'vorlaxen cache memory').ns;
    const ratio = r.name.startsWith('maxmind') ? (r.ns / ours).toFixed(2) : '';
    console.log(`IPv${r.family} | ${r.name} | ${r.ns.toFixed(1)} | ${(1000 / r.ns).toFixed(2)} | ${ratio}`);
  }
  for (const db of readers) db[1].close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
