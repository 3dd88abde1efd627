'use strict';
// The errors of the package, as the PHP object's exceptions: VorlaxenError
// for what cannot be done (a closed database, a mode that cannot be had),
// InvalidDatabaseError, a kind of it, for a file that cannot be used, and
// InvalidAddressError, a TypeError, for an address that cannot be looked up
// (kind 'invalid_address': no address; 'ipv6_missing': an IPv6 address on a
// file without IPv6 ranges).

class VorlaxenError extends Error {
  constructor(message) {
    super(message);
    this.name = 'VorlaxenError';
  }
}

class InvalidDatabaseError extends VorlaxenError {
  constructor(message) {
    super(message);
    this.name = 'InvalidDatabaseError';
  }
}

class InvalidAddressError extends TypeError {
  constructor(message, kind) {
    super(message);
    this.name = 'InvalidAddressError';
    this.kind = kind;
  }
}

module.exports = { VorlaxenError, InvalidDatabaseError, InvalidAddressError };
