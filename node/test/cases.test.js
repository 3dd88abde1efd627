'use strict';
// The shared table of cases (tests/cases/lookups.json, which every binding
// runs) in every mode: records, networks, no range, addresses that cannot
// be looked up, files that cannot be used.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { vorlaxen, fixture, MODES, PROPERTY, camelRecord } = require('./common');

const { Database, InvalidAddressError, InvalidDatabaseError } = vorlaxen;
const table = process.env.VORLAXEN_CASES || path.join(__dirname, '..', '..', 'tests', 'cases', 'lookups.json');

const ORDER = Object.values(PROPERTY);

function checkCase(db, c) {
  const where = `${c.fixture} ${JSON.stringify(c.address)}`;
  if (c.error !== undefined) {
    for (const call of ['lookup', 'isProxy', 'network']) {
      assert.throws(() => db[call](c.address), (error) => {
        assert.ok(error instanceof InvalidAddressError, `${where}: ${call} threw ${error}`);
        assert.ok(error instanceof TypeError);
        assert.strictEqual(error.kind, c.error, where);
        const sentence = c.error === 'ipv6_missing' ? 'is an IPv6 address and the database holds no IPv6 ranges'
          : 'is not an IP address';
        assert.ok(error.message.endsWith(sentence), `${where}: ${error.message}`);
        return true;
      });
    }
    return;
  }
  const record = db.lookup(c.address);
  const expected = camelRecord(c.expect);
  assert.deepStrictEqual(record === null ? null : { ...record }, expected, where);
  if (record !== null) {
    // The record order, isProxy last.
    const keys = Object.keys(record);
    assert.deepStrictEqual(keys, [...keys].sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b)), where);
    assert.ok(Object.isFrozen(record), where);
  }
  assert.strictEqual(db.isProxy(c.address), c.expect === null ? -1 : c.expect.is_proxy, where);
  const network = db.network(c.address);
  assert.strictEqual(network === null, c.expect === null, where);
  if (c.network !== undefined) assert.deepStrictEqual(network, c.network, where);
}

const { cases } = JSON.parse(fs.readFileSync(table, 'utf8'));
for (const mode of MODES) {
  test(`lookups.json: ${cases.length} cases in ${mode} mode`, () => {
    assert.ok(cases.length > 0);
    const open = new Map();
    try {
      for (const c of cases) {
        if (c.open_error !== undefined) {
          assert.throws(() => new Database(fixture(c.fixture), { mode }), (error) => {
            assert.ok(error instanceof InvalidDatabaseError, `${c.fixture}: ${error}`);
            assert.ok(error.message.includes(c.open_error), `${c.fixture}: ${error.message}`);
            return true;
          });
          continue;
        }
        if (!open.has(c.fixture)) open.set(c.fixture, new Database(fixture(c.fixture), { mode }));
        checkCase(open.get(c.fixture), c);
      }
    } finally {
      for (const db of open.values()) db.close();
    }
  });
}
