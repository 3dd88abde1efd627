// Compiled (never run) by the test stage with tsc --strict against the
// installed package: the declarations describe the API as it is used.
import { Database, InvalidAddressError, InvalidDatabaseError, Metadata, ProxyRecord, VorlaxenError } from 'vorlaxen';

const db: Database = new Database('/var/lib/vorlaxen/proxy.bin', { mode: 'shared', follow: 60 });
const record: ProxyRecord | null = db.lookup('192.0.2.1');
if (record !== null && record.isProxy > 0) {
  const type: string | undefined = record.proxyType;
  console.log(type, record.countryShort);
}
const status: -1 | 0 | 1 | 2 = db.isProxy(new Uint8Array([192, 0, 2, 1]));
const network = db.network('2001:db8::1');
if (network !== null) console.log(network.family === 6, network.block, status);
for (const range of db.ranges(6)) console.log(range.first, range.last, range.countryShort);
const meta: Metadata = db.metadata();
console.log(meta.mode, meta.opened.inode, db.refresh());
try {
  db.lookup('nope');
} catch (error) {
  if (error instanceof InvalidAddressError) console.log(error.kind, error.message);
  else if (error instanceof InvalidDatabaseError || error instanceof VorlaxenError) console.log(error.message);
}
db.close();
// @ts-expect-error: modes are named
new Database('x', { mode: 1 });
