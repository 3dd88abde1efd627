'use strict';
// What a record costs when the addon's record cache does not hold it: a
// type-10 file of many ranges, each with texts of its own in all twelve
// fields, written here as CSV for vorlaxen-build:
//   node records.js write CSV        the CSV (200,000 IPv4 ranges)
//   node records.js run VORLAXEN_PACKAGE DB.bin [--count N] [--rounds N]
// run prints ns a lookup for isProxy (no record), lookup of random
// addresses (records the cache mostly lacks) and lookup of the same 1,000
// addresses again and again (records it holds), each the median of the
// rounds, in cache memory.
const fs = require('fs');

const RANGES = 200000;
const [command, ...rest] = process.argv.slice(2);

if (command === 'write') {
  const step = Math.floor(2 ** 32 / RANGES);
  const lines = ['ip_from,ip_to,country_short,country_long,region,city,isp,proxy_type,domain,usage_type,asn,as,' +
    'last_seen,threat'];
  for (let i = 0; i < RANGES; ++i) {
    const first = i * step;
    const last = i === RANGES - 1 ? 2 ** 32 - 1 : first + step - 1;
    const code = String.fromCharCode(65 + (i % 26), 65 + (Math.floor(i / 26) % 8));
    lines.push(`${first},${last},${code},Country ${i % 208},Region ${i},City ${i},ISP ${i},VPN,` +
      `domain-${i}.example,COM,${64500 + i},AS name ${i},${i % 30},SPAM`);
  }
  fs.writeFileSync(rest[0], lines.join('\n') + '\n');
} else if (command === 'run') {
  const [packagePath, dbPath, ...options] = rest;
  let count = 300000;
  let rounds = 7;
  for (let i = 0; i < options.length; i += 2) {
    if (options[i] === '--count') count = Number(options[i + 1]);
    else if (options[i] === '--rounds') rounds = Number(options[i + 1]);
    else throw new Error(`unknown option ${options[i]}`);
  }
  const { Database } = require(packagePath);
  const db = new Database(dbPath, { mode: 'cache' });
  let state = 0x2545f491;
  const random = [];
  for (let i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    const a = state >>> 0;
    random.push(`${a >>> 24}.${(a >>> 16) & 255}.${(a >>> 8) & 255}.${a & 255}`);
  }
  const again = random.map((_, i) => random[i % 1000]);
  const measure = (lookup, list) => {
    const times = [];
    for (let round = 0; round < rounds; ++round) {
      const start = process.hrtime.bigint();
      for (let i = 0; i < list.length; ++i) lookup(list[i]);
      times.push(Number(process.hrtime.bigint() - start) / list.length);
    }
    return times.sort((a, b) => a - b)[times.length >> 1].toFixed(1);
  };
  console.log(`type 10, ${RANGES} ranges with texts of their own, cache memory, ${count} lookups, median of ${rounds}`);
  console.log(`isProxy, random addresses: ${measure((ip) => db.isProxy(ip), random)} ns`);
  console.log(`lookup, random addresses: ${measure((ip) => db.lookup(ip), random)} ns`);
  console.log(`lookup, the same 1,000 addresses again and again: ${measure((ip) => db.lookup(ip), again)} ns`);
  db.close();
} else {
  console.error('usage: node records.js write CSV | run VORLAXEN_PACKAGE DB.bin [--count N] [--rounds N]');
  process.exit(2);
}
