// Type declarations of the vorlaxen package.

/** Where lookups read from: the file on disk, a private copy in memory, or one copy in shared memory for every process. */
export type Mode = 'file' | 'cache' | 'shared';

export interface DatabaseOptions {
  /** Default 'file'. */
  mode?: Mode;
  /** Seconds between checks whether the path names another file (0, the default: never). */
  follow?: number;
}

/** An address as text, or its 4 or 16 bytes in network order. */
export type Address = string | Uint8Array;

/**
 * The fields the database's type stores (a field it does not store is left
 * out), then the proxy status.
 */
export interface ProxyRecord {
  readonly countryShort?: string;
  readonly countryLong?: string;
  readonly region?: string;
  readonly city?: string;
  readonly isp?: string;
  readonly proxyType?: string;
  readonly domain?: string;
  readonly usageType?: string;
  readonly asn?: string;
  readonly as?: string;
  readonly lastSeen?: string;
  readonly threat?: string;
  /** -1 unknown, 0 not a proxy, 1 a proxy, 2 a data centre or search engine range. */
  readonly isProxy: -1 | 0 | 1 | 2;
}

export interface Network {
  /** The table the range is in: an IPv4 address in a mapped, 6to4 or Teredo form is in the IPv4 table. */
  family: 4 | 6;
  /** The range's first address. */
  first: string;
  /** The range's last address. */
  last: string;
  /** The largest CIDR block that holds the address and lies inside the range. */
  block: string;
}

export interface Range extends ProxyRecord {
  first: string;
  last: string;
}

export interface Metadata {
  path: string;
  type: number;
  columns: number;
  /** YYYY-MM-DD */
  date: string;
  ipv4Rows: number;
  ipv6Rows: number;
  ipv4Indexed: boolean;
  ipv6Indexed: boolean;
  /** The size of what lookups read: the image in the memory modes. */
  fileSize: number;
  /** The mode in force ('cache' where a refused shared area left a private copy). */
  mode: Mode;
  /** Whether some row has a proxy type other than '-'; without, isProxy follows the country alone. */
  proxyData: boolean;
  headerSound: boolean;
  headerProblem: string | null;
  /** The shared-memory area lookups read (or the one refused), or null. */
  area: string | null;
  /** Why shared memory was refused, when a private copy serves instead. */
  sharedRefused: string | null;
  /** The file as it was opened; times in seconds. */
  opened: { device: number; inode: number; size: number; modified: number; changed: number };
}

export class Database {
  /**
   * Opens the file and checks its header.
   * @throws InvalidDatabaseError when the file cannot be opened or is not a sound database
   * @throws VorlaxenError when the mode cannot be had
   * @throws RangeError for an unknown mode or a negative follow
   */
  constructor(path: string, options?: DatabaseOptions);
  /**
   * The record of the range that holds the address, or null. Records are
   * frozen; the same answer may give the same object.
   * @throws InvalidAddressError for what is no address, or IPv6 on a file without IPv6 ranges
   * @throws TypeError for an argument that is neither a string nor a Uint8Array
   */
  lookup(address: Address): ProxyRecord | null;
  /** The proxy status (-1 also when no range holds the address). */
  isProxy(address: Address): -1 | 0 | 1 | 2;
  /** The network the address matched, or null. */
  network(address: Address): Network | null;
  /** Every range of one family, in order, read one at a time. */
  ranges(family?: 4 | 6): IterableIterator<Range>;
  /** Checks now whether the path names another file, and switches to it; true when it did. */
  refresh(): boolean;
  metadata(): Metadata;
  /** Closes the database; every later call throws VorlaxenError. */
  close(): void;
}

export class VorlaxenError extends Error {}
export class InvalidDatabaseError extends VorlaxenError {}
export class InvalidAddressError extends TypeError {
  readonly kind: 'invalid_address' | 'ipv6_missing';
}

/** The lookup library's interface version. */
export function apiVersion(): number;
