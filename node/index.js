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

const native = loadBinding();
native.setup({ VorlaxenError, InvalidDatabaseError, InvalidAddressError });

const MODES = { file: 0, cache: 1, shared: 2 };
// The record's properties in the library's record order, where the proxy
// status (isProxy, always last in a record) is the sixth field.
const FIELDS = [
  'countryShort', 'countryLong', 'region', 'city', 'isp', 'isProxy', 'proxyType',
  'domain', 'usageType', 'asn', 'as', 'lastSeen', 'threat',
];
const STATUS = FIELDS.indexOf('isProxy');

// A function that makes the record of one set of fields (a mask, in record
// order) from the addon's joined answer split into parts, the texts from
// index start + 2 on: an object literal of fixed names, which the engine
// makes from one shape, where properties added one by one by name would
// each be looked up.
const builders = new Map();
function builderOf(mask, start) {
  const key = mask * 4 + start;
  let build = builders.get(key);
  if (build === undefined) {
    const properties = [];
    let text = start + 2;
    for (let field = 0; field < FIELDS.length; ++field) {
      if (field !== STATUS && (mask & (1 << field)) !== 0) properties.push(`${FIELDS[field]}: p[${text++}]`);
    }
    properties.push(`isProxy: +p[${start + 1}]`);
    const head = start === 2 ? 'first: p[0], last: p[1], ' : '';
    // eslint-disable-next-line no-new-func
    build = new Function('p', `return { ${head}${properties.join(', ')} };`);
    builders.set(key, build);
  }
  return build;
}

function recordOf(parts, start) {
  return builderOf(Number(parts[start]), start)(parts);
}

// Made absolute against the working directory, "." parts and repeated
// slashes dropped; links and ".." are left for the system to resolve as it
// finds the file, so that a path through a link that a site switches to a
// new release keeps its name (and a database that follows it sees the
// switch). A trailing slash stays: the system then refuses a file.
function absolutePath(file) {
  const parts = file.split('/').filter((part) => part !== '' && part !== '.');
  const base = file.startsWith('/') ? '' : process.cwd().replace(/\/+$/, '');
  const folder = file.endsWith('/') || file.endsWith('/.');
  const joined = `${base}/${parts.join('/')}`;
  return folder && !joined.endsWith('/') ? `${joined}/` : joined;
}

class Database {
  #state;
  // Frozen records by the addon's cache slot: the same texts give the same
  // object, as long as no other texts took the slot since.
  #records = [];

  /**
   * @param {string} file the database file
   * @param {{mode?: 'file'|'cache'|'shared', follow?: number}} [options]
   */
  constructor(file, options = {}) {
    if (typeof file !== 'string') throw new TypeError('the path must be a string');
    if (file.includes('\0')) throw new TypeError('the path must not hold a NUL byte');
    if (options === null || typeof options !== 'object') throw new TypeError('the options must be an object');
    const { mode = 'file', follow = 0 } = options;
    if (typeof mode !== 'string' || !Object.prototype.hasOwnProperty.call(MODES, mode)) {
      throw new RangeError(`the mode must be 'file', 'cache' or 'shared', not ${String(mode)}`);
    }
    if (typeof follow !== 'number' || !(follow >= 0)) {
      throw new RangeError('follow must be a number of seconds, 0 or more');
    }
    if (file === '') throw new InvalidDatabaseError('cannot open the database: the path is empty');
    this.#state = native.open(absolutePath(file), MODES[mode], follow);
  }

  /** The record of the range that holds the address, or null. */
  lookup(address) {
    const answer = native.lookup(this.#state, address);
    if (typeof answer === 'number') return this.#records[answer];
    if (answer === null) return null;
    const parts = answer.split('\0');
    const record = Object.freeze(recordOf(parts, 1));
    this.#records[Number(parts[0])] = record;
    return record;
  }

  /** The proxy status: -1, 0, 1 or 2 (-1 also when no range holds it). */
  isProxy(address) {
    return native.isProxy(this.#state, address);
  }

  /** The network the address matched: family, first, last, block; or null. */
  network(address) {
    const answer = native.network(this.#state, address);
    if (answer === null) return null;
    const [family, first, last, block] = answer.split('\0');
    return { family: Number(family), first, last, block };
  }

  /** Every range of one family (4 or 6), in order, one read at a time. */
  ranges(family = 4) {
    if (family !== 4 && family !== 6) throw new RangeError('the family must be 4 or 6');
    const cursor = native.rangeCursor(this.#state, family);
    return {
      [Symbol.iterator]() {
        return this;
      },
      next() {
        const answer = native.rangeNext(cursor);
        if (answer === undefined) return { value: undefined, done: true };
        const parts = answer.split('\0');
        return { value: recordOf(parts, 2), done: false };
      },
    };
  }

  /** Checks now whether the path names another file; true when it switched to it. */
  refresh() {
    return native.refresh(this.#state);
  }

  /** What the database is: its header, mode, area and the file as it was opened. */
  metadata() {
    return native.metadata(this.#state);
  }

  /** Closes the database; every later call throws VorlaxenError. */
  close() {
    native.close(this.#state);
    this.#records = [];
  }
}

module.exports = {
  Database,
  VorlaxenError,
  InvalidDatabaseError,
  InvalidAddressError,
  apiVersion: native.apiVersion,
};
