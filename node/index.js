'use strict';
// vorlaxen: what a proxy-intelligence database file knows about an IPv4 or
// IPv6 address, through the vorlaxen lookup library.
const path = require('path');
const { VorlaxenError, InvalidDatabaseError, InvalidAddressError } = require('./lib/errors');

function loadBinding() {
  const built = path.join(__dirname, 'build');
  try {
    return require(path.join(built, 'Release', 'vorlaxen.node'));
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    return require(path.join(built, 'Debug', 'vorlaxen.node'));
  }
}

const binding = loadBinding();
// Literal strings are internalized: the addon sets the records' properties
// by these names without looking them up each time.
binding.setup({
  VorlaxenError,
  InvalidDatabaseError,
  InvalidAddressError,
  // In the library's record order: the proxy status sixth.
  recordKeys: [
    'countryShort', 'countryLong', 'region', 'city', 'isp', 'isProxy', 'proxyType',
    'domain', 'usageType', 'asn', 'as', 'lastSeen', 'threat',
  ],
  networkKeys: ['family', 'first', 'last', 'block'],
});

const MODES = { file: 0, cache: 1, shared: 2 };

class Database extends binding.Database {
  /**
   * @param {string} file the database file
   * @param {{mode?: 'file'|'cache'|'shared', follow?: number}} [options]
   */
  constructor(file, options = {}) {
    if (typeof file !== 'string') throw new TypeError('the path must be a string');
    if (file.includes('\0')) throw new TypeError('the path must not hold a NUL byte');
    if (options === null || typeof options !== 'object') throw new TypeError('the options must be an object');
    const { mode = 'file', follow = 0 } = options;
    if (!Object.prototype.hasOwnProperty.call(MODES, mode)) {
      throw new RangeError(`the mode must be 'file', 'cache' or 'shared', not ${String(mode)}`);
    }
    if (typeof follow !== 'number' || !(follow >= 0)) {
      throw new RangeError('follow must be a number of seconds, 0 or more');
    }
    // Absolute, links not resolved: a site that switches a link to a new
    // release keeps the path, and a database that follows it sees the switch.
    super(path.resolve(file), MODES[mode], follow);
  }

  /**
   * Every range of one family (4 or 6), in order, one read at a time.
   * @param {4|6} [family]
   */
  ranges(family = 4) {
    if (family !== 4 && family !== 6) throw new RangeError('the family must be 4 or 6');
    const cursor = this._rangeCursor(family);
    return {
      [Symbol.iterator]() {
        return this;
      },
      next() {
        const value = cursor.next();
        return value === undefined ? { value: undefined, done: true } : { value, done: false };
      },
    };
  }
}

module.exports = {
  Database,
  VorlaxenError,
  InvalidDatabaseError,
  InvalidAddressError,
  apiVersion: binding.apiVersion,
};
