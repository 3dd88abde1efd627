'use strict';
// The package's own contracts beside the table of cases: the options,
// addresses as bytes, records, networks, ranges, metadata, close, the error
// classes, damaged files, and following a replaced file.
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { setTimeout: sleep } = require('timers/promises');
const { vorlaxen, fixture, fixtures, MODES, tempDir } = require('./common');

const { Database, VorlaxenError, InvalidDatabaseError, InvalidAddressError } = vorlaxen;

// An IPv6 text's 16 bytes (the test's own reading, for full and :: forms).
function ipv6Bytes(text) {
  const [head, tail] = text.includes('::') ? text.split('::') : [text, null];
  const groups = (part) => (part ? part.split(':').map((g) => Number.parseInt(g, 16)) : []);
  const front = groups(head);
  const back = tail === null ? [] : groups(tail);
  const all = [...front, ...new Array(8 - front.length - back.length).fill(0), ...back];
  return Uint8Array.from(all.flatMap((g) => [g >> 8, g & 255]));
}

function open(t, name, options) {
  const db = new Database(fixture(name), options);
  t.after(() => {
    try {
      db.close();
    } catch (error) {
      if (!(error instanceof VorlaxenError)) throw error;
    }
  });
  return db;
}

test('options: modes by name, follow in seconds, the path made absolute', (t) => {
  for (const [options, kind] of [
    [{ mode: 'memory' }, RangeError], [{ mode: 1 }, RangeError], [{ follow: -1 }, RangeError],
    [{ follow: '5' }, RangeError], [{ follow: NaN }, RangeError], [null, TypeError], ['file', TypeError],
  ]) {
    assert.throws(() => new Database(fixture('main.bin'), options), kind, JSON.stringify(options));
  }
  assert.throws(() => new Database(42), TypeError);
  assert.throws(() => new Database(fixture('main.bin') + '\0x'), TypeError);
  const relative = path.relative(process.cwd(), fixture('main.bin'));
  const db = open(t, relative === '' ? 'main.bin' : path.relative(fixtures(), relative), {});
  assert.strictEqual(db.metadata().path, fixture('main.bin'));
  for (const mode of MODES) {
    assert.strictEqual(open(t, 'main.bin', { mode, follow: 0.5 }).metadata().mode, mode);
  }
  // "." parts and repeated slashes dropped; ".." and links left as they are.
  const cwd = process.cwd();
  t.after(() => process.chdir(cwd));
  process.chdir(fixtures());
  for (const [given, shown] of [['main.bin', 'main.bin'], ['./inner//./main.bin', 'inner/main.bin'],
    ['inner/../main.bin', 'inner/../main.bin']]) {
    const db = new Database(given);
    assert.strictEqual(db.metadata().path, `${fixtures()}/${shown}`);
    db.close();
  }
  assert.throws(() => new Database('main.bin/'), { name: 'InvalidDatabaseError',
    message: `cannot open ${fixtures()}/main.bin/: Not a directory` });
  assert.throws(() => new Database(''), { name: 'InvalidDatabaseError', message: 'cannot open the database: the path is empty' });
});

test('addresses as bytes answer as their texts do', (t) => {
  for (const mode of MODES) {
    const db = open(t, 'main.bin', { mode });
    for (const text of ['1.2.3.4', '1.2.4.0', '198.51.100.77', '255.255.255.255', '0.0.0.0']) {
      const bytes = Buffer.from(text.split('.').map(Number));
      assert.deepStrictEqual(db.lookup(bytes), db.lookup(text), text);
      assert.deepStrictEqual(db.network(new Uint8Array(bytes)), db.network(text), text);
      assert.strictEqual(db.isProxy(bytes), db.isProxy(text), text);
    }
    for (const text of ['2001:db8::1', '2001:db8:1::5', '::ffff:102:409', '2002:102:304::1', '::', 'ffff::1']) {
      assert.deepStrictEqual(db.lookup(ipv6Bytes(text)), db.lookup(text), text);
      assert.deepStrictEqual(db.network(ipv6Bytes(text)), db.network(text), text);
    }
    // A view into a larger buffer reads its own bytes.
    const big = Buffer.from([9, 9, 1, 2, 3, 4, 9]);
    assert.strictEqual(db.lookup(big.subarray(2, 6)).countryShort, 'AU');
    for (const length of [0, 1, 3, 5, 8, 15, 17, 32]) {
      assert.throws(() => db.lookup(Buffer.alloc(length)), (error) => error instanceof InvalidAddressError &&
        error.kind === 'invalid_address' && error.message === `an address of ${length} bytes is not an IP address (4 or 16 bytes)`);
    }
    for (const value of [undefined, null, 16909060, 1n, {}, [1, 2, 3, 4], new Uint16Array(2), new Int8Array(4),
      new DataView(new ArrayBuffer(4)), new ArrayBuffer(4), Symbol('x')]) {
      assert.throws(() => db.lookup(value), (error) => error instanceof TypeError && !(error instanceof InvalidAddressError),
        String(value));
    }
  }
  const v4 = open(t, 'ipv4-only.bin', {});
  assert.throws(() => v4.lookup(ipv6Bytes('2001:db8::1')), { name: 'InvalidAddressError', kind: 'ipv6_missing',
    message: '"2001:db8::1" is an IPv6 address and the database holds no IPv6 ranges' });
  assert.strictEqual(v4.lookup(ipv6Bytes('::ffff:102:304')).countryShort, 'AU');
});

test('texts that are no address are named in the message, escaped and cut', (t) => {
  const db = open(t, 'main.bin', {});
  for (const [text, shown] of [['abc', 'abc'], ['1.2.3.4\n', '1.2.3.4\\x0a'], ['a\\b', 'a\\\\b'], ['\u0000', '\\x00'],
    ['x'.repeat(300), 'x'.repeat(64) + '...'], ['ı.2.3.4', 'ı.2.3.4']]) {
    assert.throws(() => db.lookup(text), { name: 'InvalidAddressError', message: `"${shown}" is not an IP address` });
  }
});

test('records: frozen, the same object for the same answer, fields the type stores', (t) => {
  const db = open(t, 'main.bin', { mode: 'cache' });
  const a = db.lookup('1.2.3.4');
  assert.ok(Object.isFrozen(a));
  assert.strictEqual(db.lookup('1.2.3.200'), a);
  assert.notStrictEqual(db.lookup('1.2.4.1'), a);
  assert.throws(() => {
    'use strict';
    a.countryShort = 'XX';
  }, TypeError);
  assert.strictEqual(db.lookup('1.2.3.4').countryShort, 'AU');
  // Many answers, more than the cache holds: each still right.
  const many = open(t, 'many-ranges.bin', { mode: 'cache' });
  for (let i = 0; i < 20000; i += 7) {
    const address = `${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}.1`;
    assert.strictEqual(many.lookup(address).countryShort, i % 2 ? 'AU' : '-', address);
  }
  assert.deepStrictEqual({ ...open(t, 'type0.bin', {}).lookup('1.2.3.4') }, { isProxy: -1 });
});

test('network: the range and the largest block inside it', (t) => {
  const db = open(t, 'networks.bin', {});
  assert.deepStrictEqual(db.network('10.0.0.5'), { family: 4, first: '10.0.0.5', last: '10.0.0.5', block: '10.0.0.5/32' });
  assert.deepStrictEqual(db.network('10.0.0.100'), { family: 4, first: '10.0.0.6', last: '10.0.0.200', block: '10.0.0.64/26' });
  assert.deepStrictEqual(db.network('::ffff:10.0.0.5'), db.network('10.0.0.5'));
  assert.deepStrictEqual(db.network('255.255.255.255'),
    { family: 4, first: '255.255.255.254', last: '255.255.255.255', block: '255.255.255.254/31' });
  assert.deepStrictEqual(db.network('2001:db8::1'), { family: 6, first: '2001:db8::1', last: '2001:db8::1', block: '2001:db8::1/128' });
  assert.strictEqual(open(t, 'gap.bin', {}).network('1.0.0.1'), null);
});

test('ranges: every range in order, one at a time, on the file it started on', (t) => {
  const db = open(t, 'networks.bin', {});
  assert.deepStrictEqual([...db.ranges(6)].map((r) => [r.first, r.last, r.countryShort]), [
    ['::', '2001:db8::', '-'],
    ['2001:db8::1', '2001:db8::1', 'SA'],
    ['2001:db8::2', '2001:db8::1:0', 'UA'],
    ['2001:db8::1:1', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef', '-'],
    ['ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', 'TP'],
  ]);
  assert.deepStrictEqual(db.ranges().next().value, { first: '0.0.0.0', last: '10.0.0.4', countryShort: '-',
    countryLong: '-', isProxy: 0 });
  for (const family of [0, 5, '4', null]) assert.throws(() => db.ranges(family), RangeError);
  assert.deepStrictEqual([...open(t, 'ipv4-only.bin', {}).ranges(6)], []);
  let count = 0;
  let last;
  for (const range of open(t, 'many-ranges.bin', { mode: 'cache' }).ranges(4)) {
    ++count;
    last = range;
  }
  assert.strictEqual(count, 100000);
  assert.deepStrictEqual(last, { first: '1.134.159.0', last: '255.255.255.255', countryShort: 'AU', countryLong: 'Australia',
    isProxy: 1 });
  const closing = open(t, 'networks.bin', {});
  const iterator = closing.ranges(4);
  iterator.next();
  closing.close();
  assert.throws(() => iterator.next(), { name: 'VorlaxenError', message: 'the database is closed' });
});

test('metadata and close', (t) => {
  for (const mode of MODES) {
    const db = new Database(fixture('main.bin'), { mode });
    const m = db.metadata();
    assert.strictEqual(m.type, 10);
    assert.strictEqual(m.columns, 12);
    assert.strictEqual(m.date, '2026-01-01');
    assert.deepStrictEqual([m.ipv4Rows, m.ipv6Rows, m.ipv4Indexed, m.ipv6Indexed], [7, 4, true, true]);
    assert.strictEqual(m.fileSize, fs.statSync(fixture('main.bin')).size);
    assert.strictEqual(m.opened.size, m.fileSize);
    assert.strictEqual(m.opened.inode, fs.statSync(fixture('main.bin')).ino);
    assert.deepStrictEqual([m.mode, m.proxyData, m.headerSound, m.headerProblem, m.sharedRefused],
      [mode, true, true, null, null]);
    if (mode === 'shared') assert.match(m.area, /^\/Vorlaxen_\d+_[0-9a-f]+_[0-9a-f]+$/);
    else assert.strictEqual(m.area, null);
    db.close();
    for (const call of [() => db.lookup('1.2.3.4'), () => db.isProxy('1.2.3.4'), () => db.network('1.2.3.4'),
      () => db.metadata(), () => db.ranges(4), () => db.refresh(), () => db.close()]) {
      assert.throws(call, (error) => error instanceof VorlaxenError && error.message === 'the database is closed');
    }
  }
  const type0 = open(t, 'type0.bin', {}).metadata();
  assert.deepStrictEqual([type0.type, type0.date, type0.ipv4Indexed, type0.proxyData], [0, '2025-07-04', false, false]);
  assert.strictEqual(open(t, 'type1.bin', {}).metadata().proxyData, false);
});

test('errors: the classes and the library sentences', () => {
  assert.ok(new InvalidDatabaseError('x') instanceof VorlaxenError);
  assert.ok(new VorlaxenError('x') instanceof Error);
  assert.ok(new InvalidAddressError('x', 'invalid_address') instanceof TypeError);
  assert.throws(() => new Database(path.join(fixtures(), 'missing.bin')), {
    name: 'InvalidDatabaseError', message: `cannot open ${path.join(fixtures(), 'missing.bin')}: No such file or directory`,
  });
  assert.throws(() => new Database(fixtures()), (error) => error instanceof InvalidDatabaseError &&
    error.message.startsWith(`cannot open ${fixtures()}: `));
  assert.throws(() => new Database(fixture('damaged/type-200.bin'), { mode: 'cache' }), {
    name: 'InvalidDatabaseError',
    message: `${fixture('damaged/type-200.bin')} is not a sound database: the database type is above 10 (type 200, 12 columns)`,
  });
});

test('damaged files: refused, or answered alike in every mode without a crash', () => {
  const addresses = ['0.0.0.0', '1.2.3.4', '1.2.4.9', '198.51.100.77', '255.255.255.255', '::', '2001:db8::1',
    '2001:db8:1::5', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', '::ffff:1.2.3.4'];
  const dir = path.join(fixtures(), 'damaged');
  for (const name of fs.readdirSync(dir)) {
    const answers = [];
    for (const mode of MODES) {
      let db;
      try {
        db = new Database(path.join(dir, name), { mode });
      } catch (error) {
        assert.ok(error instanceof InvalidDatabaseError, `${name} ${mode}: ${error}`);
        answers.push('refused');
        continue;
      }
      const got = addresses.map((a) => {
        try {
          return [db.lookup(a), db.isProxy(a), db.network(a)];
        } catch (error) {
          assert.ok(error instanceof InvalidAddressError, `${name} ${mode} ${a}: ${error}`);
          return error.kind;
        }
      });
      let ranges = 0;
      for (const family of [4, 6]) for (const range of db.ranges(family)) ranges += range.first ? 1 : 0;
      answers.push(JSON.stringify([got, ranges]));
      db.close();
    }
    assert.strictEqual(new Set(answers).size, 1, `${name}: the modes differ`);
  }
});

test('follow: a file renamed over the path is taken between lookups, once the interval has passed', async (t) => {
  const dir = path.join(fs.mkdtempSync(path.join(fixtures(), 'follow-')));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const live = path.join(dir, 'proxy.bin');
  const replace = (name) => {
    fs.copyFileSync(fixture(name), `${live}.new`);
    fs.renameSync(`${live}.new`, live);
  };
  for (const mode of MODES) {
    replace('main.bin');
    const quick = new Database(live, { mode, follow: 0.05 });
    const slow = new Database(live, { mode, follow: 3600 });
    const never = new Database(live, { mode });
    const iterator = quick.ranges(4);
    assert.strictEqual(iterator.next().value.countryShort, '-');
    replace('other.bin');
    // other.bin holds main.bin's ranges with every text in ROT13.
    await sleep(120);
    for (const db of [quick, slow, never]) assert.strictEqual(db.metadata().opened.inode !== fs.statSync(live).ino, true);
    assert.strictEqual(quick.lookup('1.2.3.4').countryShort, 'NH', mode);
    assert.strictEqual(quick.metadata().opened.inode, fs.statSync(live).ino);
    assert.strictEqual(slow.lookup('1.2.3.4').countryShort, 'AU', mode);
    assert.strictEqual(never.lookup('1.2.3.4').countryShort, 'AU', mode);
    // The iteration goes on in the file it started on.
    assert.strictEqual(iterator.next().value.countryShort, 'AU');
    assert.strictEqual(never.refresh(), true);
    assert.strictEqual(never.lookup('1.2.3.4').countryShort, 'NH');
    assert.strictEqual(never.refresh(), false);
    // A file that cannot be used leaves the database on the one it has.
    replace('damaged/type-200.bin');
    await sleep(120);
    assert.strictEqual(quick.lookup('1.2.3.4').countryShort, 'NH');
    assert.strictEqual(never.refresh(), false);
    fs.rmSync(live);
    await sleep(120);
    assert.strictEqual(quick.lookup('1.2.3.4').countryShort, 'NH');
    for (const db of [quick, slow, never]) db.close();
  }
  // A link that a site switches to a new release: the path keeps its name.
  fs.mkdirSync(path.join(dir, 'a'));
  fs.mkdirSync(path.join(dir, 'b'));
  fs.copyFileSync(fixture('main.bin'), path.join(dir, 'a', 'proxy.bin'));
  fs.copyFileSync(fixture('other.bin'), path.join(dir, 'b', 'proxy.bin'));
  fs.symlinkSync('a', path.join(dir, 'current'));
  const linked = new Database(path.join(dir, 'current', 'proxy.bin'), { mode: 'shared', follow: 0.05 });
  assert.strictEqual(linked.lookup('1.2.3.4').countryShort, 'AU');
  fs.symlinkSync('b', path.join(dir, 'next'));
  fs.renameSync(path.join(dir, 'next'), path.join(dir, 'current'));
  await sleep(120);
  assert.strictEqual(linked.lookup('1.2.3.4').countryShort, 'NH');
  assert.strictEqual(linked.metadata().path, path.join(dir, 'current', 'proxy.bin'));
  linked.close();
});

test('records: more distinct answers than the record cache holds, each right, again and again', (t) => {
  const tool = process.env.VORLAXEN_BUILD_TOOL;
  assert.ok(tool, 'VORLAXEN_BUILD_TOOL names vorlaxen-build');
  const dir = tempDir(t);
  const ranges = 20000;
  const lines = ['ip_from,ip_to,country_short,country_long,region,city'];
  for (let i = 0; i < ranges; ++i) lines.push(`${i * 256},${i * 256 + 255},C${i % 7},Land ${i % 13},Region ${i % 101},City ${i}`);
  fs.writeFileSync(path.join(dir, 'many.csv'), lines.join('\n') + '\n');
  execFileSync(tool, ['--quiet', '--family', '4', '-o', path.join(dir, 'many.bin'),
    path.join(dir, 'many.csv')]);
  for (const mode of MODES) {
    const db = new Database(path.join(dir, 'many.bin'), { mode });
    let state = 7;
    for (let n = 0; n < 3 * ranges; ++n) {
      state = (state * 1103515245 + 12345) >>> 0;
      // Mostly a few hundred ranges (answers met again), now and then any.
      const i = n % 4 === 0 ? state % ranges : state % 300;
      const address = `${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}.${state & 255}`;
      const record = db.lookup(address);
      assert.strictEqual(record.city, `City ${i}`, `${mode} ${address}`);
      assert.strictEqual(record.region, `Region ${i % 101}`, `${mode} ${address}`);
    }
    db.close();
  }
});

test('records and ranges with every text of the longest length', (t) => {
  const dir = tempDir(t);
  const long = (c) => c.repeat(255);
  const fields = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain', 'usage_type',
    'asn', 'as', 'last_seen', 'threat'];
  const texts = fields.map((name, i) => (name === 'country_short' ? 'LL' : long(String.fromCharCode(97 + i))));
  const lines = [`ip_from,ip_to,${fields.join(',')}`,
    `::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,${texts.join(',')}`];
  fs.writeFileSync(path.join(dir, 'long.csv'), lines.join('\n') + '\n');
  execFileSync(process.env.VORLAXEN_BUILD_TOOL, ['--quiet', '-o', path.join(dir, 'long.bin'), path.join(dir, 'long.csv')]);
  for (const mode of MODES) {
    const db = new Database(path.join(dir, 'long.bin'), { mode });
    const [range] = [...db.ranges(6)];
    assert.strictEqual(range.first, '::');
    assert.strictEqual(range.last, 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff');
    const record = db.lookup('2001:db8::1');
    for (const [i, property] of ['countryShort', 'countryLong', 'region', 'city', 'isp', 'proxyType', 'domain',
      'usageType', 'asn', 'as', 'lastSeen', 'threat'].entries()) {
      assert.strictEqual(range[property], texts[i], `${mode} ${property}`);
      assert.strictEqual(record[property], texts[i], `${mode} ${property}`);
    }
    db.close();
  }
});

test('shared memory whose area another user holds: a private copy serves, and metadata says why',
  { skip: process.getuid() !== 0 && 'needs root, to give the area to another user' }, (t) => {
    // A copy of its own, whose area no other test uses.
    const file = path.join(tempDir(t), 'refused.bin');
    fs.copyFileSync(fixture('main.bin'), file);
    let db = new Database(file, { mode: 'shared' });
    const area = `/dev/shm${db.metadata().area}`;
    db.close();
    fs.rmSync(area);
    fs.writeFileSync(area, 'not an area');
    fs.chownSync(area, 65534, 65534);
    try {
      db = new Database(file, { mode: 'shared' });
      const m = db.metadata();
      assert.deepStrictEqual([m.mode, `/dev/shm${m.area}`, m.sharedRefused],
        ['cache', area, 'the shared-memory area belongs to another user']);
      assert.strictEqual(db.lookup('1.2.3.4').city, 'Brisbane');
      db.close();
    } finally {
      fs.rmSync(area);
    }
  });
