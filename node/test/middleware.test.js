'use strict';
// The middleware example behind a real http server on loopback: the client
// from the socket, and from X-Forwarded-For only through trusted proxies.
const assert = require('assert');
const http = require('http');
const path = require('path');
const { test } = require('node:test');
const { vorlaxen, fixture } = require('./common');
const { withProxyCheck, proxyCheck, clientAddress, trustList } = require(path.join(__dirname, '..', 'examples',
  'middleware.js'));

const { Database } = vorlaxen;

function serve(t, db, options) {
  const server = http.createServer(withProxyCheck(db, (req, res) => {
    const { address, record } = req.vorlaxen;
    res.setHeader('content-type', 'application/json');
    if (record !== null && record.isProxy > 0) res.statusCode = 403;
    res.end(JSON.stringify({ address, country: record && record.countryShort }));
  }, options));
  t.after(() => server.close());
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function get(port, forwarded) {
  return new Promise((resolve, reject) => {
    const headers = forwarded === undefined ? {} : { 'x-forwarded-for': forwarded };
    http.get({ host: '127.0.0.1', port, headers, agent: false }, (res) => {
      let body = '';
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, ...JSON.parse(body) }));
    }).on('error', reject);
  });
}

test('middleware over http: the socket, or the forwarded hops behind trusted proxies', async (t) => {
  const db = new Database(fixture('main.bin'), { mode: 'cache' });
  t.after(() => db.close());
  const untrusting = await serve(t, db, {});
  const trusting = await serve(t, db, { trustedProxies: ['127.0.0.0/8', '10.0.0.0/8', '2001:db8:2::/48'] });
  // Not behind a trusted proxy: the header is not believed.
  assert.deepStrictEqual(await get(untrusting, '1.2.3.4'), { status: 200, address: '127.0.0.1', country: '-' });
  for (const [forwarded, address, status, country] of [
    [undefined, '127.0.0.1', 200, '-'],
    ['1.2.3.4', '1.2.3.4', 403, 'AU'],
    ['1.2.5.9', '1.2.5.9', 200, '-'],
    // Right-most untrusted hop: what the client wrote on the left is passed over.
    ['1.2.5.9, 1.2.3.4, 10.1.2.3', '1.2.3.4', 403, 'AU'],
    ['1.2.3.4,1.2.5.9', '1.2.5.9', 200, '-'],
    // Every hop trusted: the left-most.
    ['10.0.0.1, 10.0.0.2', '10.0.0.1', 200, '-'],
    [' 2001:db8::1 , 2001:db8:2::7', '2001:db8::1', 403, 'DE'],
    ['::ffff:1.2.4.9', '1.2.4.9', 403, 'JP'],
    // An entry that is no address: the hop that handed it over.
    ['1.2.3.4, garbage, 10.0.0.9', '10.0.0.9', 200, '-'],
    ['', '127.0.0.1', 200, '-'],
  ]) {
    assert.deepStrictEqual(await get(trusting, forwarded), { status, address, country }, String(forwarded));
  }
});

test('middleware in the (req, res, next) style: errors of the database go to next', () => {
  const db = new Database(fixture('ipv4-only.bin'));
  const check = proxyCheck(db, { trustedProxies: ['192.0.2.1'] });
  const request = (remoteAddress, forwarded) => ({ socket: { remoteAddress }, headers: forwarded ? { 'x-forwarded-for': forwarded } : {} });
  let req = request('::ffff:192.0.2.1', '2001:db8::1');
  let passed;
  check(req, {}, (error) => (passed = error));
  // An IPv6 client on a database without IPv6 ranges: nothing known.
  assert.deepStrictEqual([passed, req.vorlaxen], [undefined, { address: '2001:db8::1', record: null }]);
  db.close();
  req = request('1.2.3.4');
  check(req, {}, (error) => (passed = error));
  assert.strictEqual(passed.name, 'VorlaxenError');
  assert.throws(() => trustList(['10.0.0.0/33']), TypeError);
  assert.throws(() => trustList(['example.com']), TypeError);
  assert.strictEqual(clientAddress(request('198.51.100.1', '1.2.3.4'), trustList([])), '198.51.100.1');
  assert.strictEqual(clientAddress(request('2001:db8::5', '1.2.3.4'), trustList(['2001:db8::/32'])), '1.2.3.4');
});
