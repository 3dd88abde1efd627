'use strict';
// Proxy checks for Node web servers: a Connect/Express-style middleware
// (req, res, next) and a wrapper for a plain http handler. Each looks the
// client's address up and puts the answer on the request as req.vorlaxen:
//   { address, record }   (record: the lookup's record, or null)
//
// The client's address is the socket's peer. Only when that peer is one of
// the trusted proxies the caller names (addresses and CIDR blocks) is
// X-Forwarded-For read: from its right end, each hop that is a trusted proxy
// is passed over, and the first one that is not is the client (a client can
// write anything at the left end of the header, so nothing left of an
// untrusted hop is believed). When every hop is trusted, the left-most one
// is the client; an entry that is no address ends the walk at the hop that
// handed it over.
//
//   const { Database } = require('vorlaxen');
//   const { proxyCheck, withProxyCheck } = require('vorlaxen/examples/middleware');
//   const db = new Database('/var/lib/vorlaxen/proxy.bin', { mode: 'shared', follow: 60 });
//   app.use(proxyCheck(db, { trustedProxies: ['127.0.0.1', '10.0.0.0/8'] }));          // Express
//   http.createServer(withProxyCheck(db, handler, { trustedProxies: ['::1'] }));      // plain http
const net = require('net');

// '::ffff:a.b.c.d', as sockets on a dual-stack listener name IPv4 peers, is
// the IPv4 address.
function plain(address) {
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
  return mapped ? mapped[1] : address;
}

function trustList(trustedProxies = []) {
  const list = new net.BlockList();
  for (const entry of trustedProxies) {
    const [address, bits, extra] = String(entry).split('/');
    const family = net.isIP(address);
    if (family === 0 || extra !== undefined) throw new TypeError(`not an address or CIDR block: ${entry}`);
    const type = family === 4 ? 'ipv4' : 'ipv6';
    if (bits === undefined) {
      list.addAddress(address, type);
    } else {
      const prefix = Number(bits);
      if (!/^\d+$/.test(bits) || prefix > (family === 4 ? 32 : 128)) throw new TypeError(`not a CIDR block: ${entry}`);
      list.addSubnet(address, prefix, type);
    }
  }
  return (address) => {
    const family = net.isIP(address);
    return family !== 0 && list.check(address, family === 4 ? 'ipv4' : 'ipv6');
  };
}

// The client's address for a request, by the rules above.
function clientAddress(req, isTrusted) {
  let address = plain(req.socket.remoteAddress || '');
  if (!isTrusted(address)) return address;
  const header = req.headers['x-forwarded-for'];
  if (header === undefined) return address;
  const hops = (Array.isArray(header) ? header.join(',') : header).split(',').map((hop) => plain(hop.trim()));
  for (let i = hops.length - 1; i >= 0; --i) {
    if (net.isIP(hops[i]) === 0) return address;
    address = hops[i];
    if (!isTrusted(address)) return address;
  }
  return address;
}

// The middleware: req.vorlaxen set, then next(). A lookup that fails (an
// IPv6 client on a database without IPv6 ranges, say) gives record null;
// an error of the database itself (closed) goes to next(error).
function proxyCheck(db, { trustedProxies } = {}) {
  const isTrusted = trustList(trustedProxies);
  return function vorlaxenProxyCheck(req, res, next) {
    const address = clientAddress(req, isTrusted);
    let record = null;
    try {
      record = db.lookup(address);
    } catch (error) {
      if (!(error instanceof TypeError)) {
        next(error);
        return;
      }
    }
    req.vorlaxen = { address, record };
    next();
  };
}

// For a plain http server: the handler runs after the check, and an error
// of the database answers 500.
function withProxyCheck(db, handler, options) {
  const check = proxyCheck(db, options);
  return (req, res) => check(req, res, (error) => {
    if (error) {
      res.statusCode = 500;
      res.end();
      return;
    }
    handler(req, res);
  });
}

module.exports = { proxyCheck, withProxyCheck, clientAddress, trustList };
