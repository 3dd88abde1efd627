'use strict';
// The addon against the library's own lookup tool on the real country set
// (VORLAXEN_REAL_DB, with the tool in VORLAXEN_LOOKUP_TOOL): random IPv4
// and IPv6 addresses and every range's ends, as texts and as bytes, in
// every mode: the same fields, proxy status and network.
const assert = require('assert');
const { execFileSync } = require('child_process');
const net = require('net');
const { test } = require('node:test');
const { vorlaxen, MODES, PROPERTY } = require('./common');

const { Database } = vorlaxen;
const db = process.env.VORLAXEN_REAL_DB;
const tool = process.env.VORLAXEN_LOOKUP_TOOL;

function addresses() {
  let state = 20260617;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  const out = [];
  for (let i = 0; i < 20000; ++i) {
    const a = next();
    out.push(`${a >>> 24}.${(a >>> 16) & 255}.${(a >>> 8) & 255}.${a & 255}`);
    const groups = [];
    for (let g = 0; g < 8; ++g) groups.push((next() & 0xffff).toString(16));
    // Most of them inside 2000::/3, where the set's IPv6 ranges are.
    if (i % 4 !== 0) groups[0] = (0x2000 | (next() & 0x1fff)).toString(16);
    out.push(groups.join(':'));
  }
  // Each end of the first ranges of each family, and IPv4 in IPv6 forms.
  const reader = new Database(db);
  for (const family of [4, 6]) {
    let n = 0;
    for (const range of reader.ranges(family)) {
      out.push(range.first, range.last);
      if (++n === 3000) break;
    }
  }
  reader.close();
  out.push('::ffff:8.8.8.8', '2002:808:808::1', '2001:0:4136:e378:8000:63bf:f7f7:f7f7', '::', '255.255.255.255');
  return out;
}

function bytesOf(text) {
  if (net.isIPv4(text)) return Buffer.from(text.split('.').map(Number));
  if (text.includes('.')) return null;  // a dotted tail: the text alone
  const [head, tail] = text.split('::');
  const groups = (part) => (part ? part.split(':').map((g) => Number.parseInt(g, 16)) : []);
  const front = groups(head);
  const back = tail === undefined ? [] : groups(tail);
  const all = [...front, ...new Array(8 - front.length - back.length).fill(0), ...back];
  return Buffer.from(all.flatMap((g) => [g >> 8, g & 255]));
}

test('the real country set: the addon answers as the library does', () => {
  assert.ok(db && tool, 'VORLAXEN_REAL_DB and VORLAXEN_LOOKUP_TOOL name the real database and vorlaxen-lookup');
  const list = addresses();
  const lines = execFileSync(tool, ['--json', '--network', db], { input: list.join('\n') + '\n', maxBuffer: 1 << 28 })
    .toString().trim().split('\n');
  assert.strictEqual(lines.length, list.length);
  const expected = lines.map((line) => JSON.parse(line));
  for (const mode of MODES) {
    const reader = new Database(db, { mode });
    let compared = 0;
    expected.forEach((want, i) => {
      const address = list[i];
      assert.strictEqual(want.address, address);
      assert.strictEqual(want.error, undefined, address);
      const record = reader.lookup(address);
      assert.notStrictEqual(record, null, address);
      const fields = {};
      for (const [name, property] of Object.entries(PROPERTY)) {
        if (want[name] !== 'NOT SUPPORTED') fields[property] = want[name];
      }
      assert.deepStrictEqual({ ...record }, fields, `${mode} ${address}`);
      assert.strictEqual(reader.isProxy(address), want.is_proxy, address);
      assert.deepStrictEqual(reader.network(address), want.network, address);
      const bytes = bytesOf(address);
      if (bytes !== null) {
        assert.strictEqual(reader.lookup(bytes), record, `${mode} ${address} as bytes`);
        assert.deepStrictEqual(reader.network(bytes), want.network, `${address} as bytes`);
      }
      ++compared;
    });
    assert.strictEqual(compared, list.length);
    reader.close();
  }
});
