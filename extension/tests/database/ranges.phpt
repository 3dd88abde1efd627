--TEST--
Vorlaxen\Database::ranges: every range of a family in order with the fields lookup() gives, no family, the iterator's life beside its database, memory that does not grow with the table
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;
use Vorlaxen\RangeIterator;

function outcome(callable $call): string {
    try {
        return json_encode($call(), JSON_UNESCAPED_SLASHES);
    } catch (Throwable $e) {
        return get_class($e) . ': ' . $e->getMessage();
    }
}

// Each range holds from first to last what lookup() and network() say for
// its first and its last address, and begins after the one before it.
function check_ranges(Database $db, int $family): string {
    $keys = [];
    $previous = null;
    foreach ($db->ranges($family) as $key => $range) {
        $keys[] = $key;
        $fields = array_slice($range, 2);
        foreach ([$range['first'], $range['last']] as $address) {
            $network = $db->network($address);
            if ($db->lookup($address) !== $fields || $network['first'] !== $range['first'] || $network['last'] !== $range['last']) {
                return "range $key: " . json_encode($range) . ' against ' . json_encode([$db->lookup($address), $network]);
            }
        }
        if ($previous !== null && inet_pton($previous['last']) >= inet_pton($range['first'])) return "range $key overlaps";
        $previous = $range;
    }
    return count($keys) . ' ranges, keys ' . ($keys === array_keys($keys) ? 'in order' : json_encode($keys));
}

echo "-- every range of both families, against lookup() and network()\n";
foreach (['main.bin', 'type3.bin', 'networks.bin', 'type0.bin', 'ipv4-only.bin'] as $file) {
    $db = new Database(fixture($file));
    echo "$file: IPv4 ", check_ranges($db, 4), "; IPv6 ", check_ranges($db, 6), "\n";
}

echo "-- what the values are\n";
$db = new Database(fixture('networks.bin'), Database::CACHE_MEMORY);
foreach ([4, 6] as $family) {
    foreach ($db->ranges($family) as $key => $range) echo "$family $key ", json_encode($range), "\n";
}
// Ends as inet_ntop writes them: dotted in ::ffff:0:0/96, the first of two
// equally long runs of zero groups compressed.
foreach ((new Database(fixture('address-texts.bin')))->ranges(6) as $key => $range) echo "6 $key ", json_encode($range), "\n";
echo json_encode(iterator_to_array((new Database(fixture('type0.bin')))->ranges())), "\n";
echo "default family: ", json_encode($db->ranges()->current()['first']), "\n";

echo "-- the iterator as an Iterator\n";
$it = $db->ranges(6);
var_dump($it instanceof Iterator, $it->valid(), $it->key());
$it->next();
$it->next();
echo $it->key(), ' ', $it->current()['first'], "\n";
while ($it->valid()) $it->next();
$it->next();
var_dump($it->valid(), $it->key());
echo 'current past the end: ', outcome(fn() => $it->current()), "\n";
$it->rewind();
echo $it->key(), ' ', $it->current()['first'], "\n";

echo "-- the arguments, copies\n";
foreach ([0, 5, -4, 46] as $family) echo "ranges($family): ", outcome(fn() => $db->ranges($family)), "\n";
echo 'new: ', outcome(fn() => new RangeIterator()), "\n";
echo 'clone: ', outcome(fn() => clone $it), "\n";
echo 'serialize: ', outcome(fn() => serialize($it)), "\n";
echo 'unserialize: ', outcome(fn() => unserialize('O:22:"Vorlaxen\RangeIterator":0:{}')), "\n";
$r = new ReflectionClass(RangeIterator::class);
var_dump($r->isFinal(), $r->isInternal());

echo "-- the iterator keeps its database; close() ends it\n";
$it = (new Database(fixture('main.bin')))->ranges();
echo count(iterator_to_array($it)), " ranges without the database in a variable\n";
$db = new Database(fixture('main.bin'));
$started = $db->ranges();
$started->next();
$db->close();
foreach (['current', 'key', 'next', 'rewind', 'valid'] as $method) echo "$method: ", outcome(fn() => $started->$method()), "\n";
echo 'ranges: ', outcome(fn() => $db->ranges()), "\n";
echo 'foreach: ', outcome(function () use ($started) { foreach ($started as $range) {} }), "\n";
// Closed and constructed again before the iteration's next step: the object
// does not revive an iteration of the file it closed.
foreach (['current', 'key', 'next', 'rewind', 'valid'] as $method) {
    $db = new Database(fixture('main.bin'));
    $started = $db->ranges();
    $db->close();
    $db->__construct(fixture('other.bin'));
    echo "constructed again, $method: ", outcome(fn() => $started->$method()), "\n";
}
echo 'a new iteration: ', count(iterator_to_array($db->ranges())), " ranges\n";
// A cycle through a (deprecated) dynamic property of the database: the
// collector frees it.
$db = new Database(fixture('main.bin'));
@$db->iterator = $db->ranges();
unset($db);
echo gc_collect_cycles() > 0 ? "cycle collected\n" : "cycle kept\n";

echo "-- memory does not grow with the table\n";
$db = new Database(fixture('many-ranges.bin'));
$before = memory_get_usage();
$most = 0;
$count = 0;
foreach ($db->ranges() as $key => $range) {
    if (++$count % 1000 === 0) $most = max($most, memory_get_usage() - $before);
}
echo "$count ranges, ", $most < 64 * 1024 ? 'memory steady' : "memory grew by $most bytes", "\n";
echo json_encode($range), "\n";
?>
--EXPECTF--
-- every range of both families, against lookup() and network()
main.bin: IPv4 7 ranges, keys in order; IPv6 4 ranges, keys in order
type3.bin: IPv4 7 ranges, keys in order; IPv6 4 ranges, keys in order
networks.bin: IPv4 5 ranges, keys in order; IPv6 5 ranges, keys in order
type0.bin: IPv4 7 ranges, keys in order; IPv6 0 ranges, keys in order
ipv4-only.bin: IPv4 7 ranges, keys in order; IPv6 0 ranges, keys in order
-- what the values are
4 0 {"first":"0.0.0.0","last":"10.0.0.4","country_short":"-","country_long":"-","is_proxy":0}
4 1 {"first":"10.0.0.5","last":"10.0.0.5","country_short":"SA","country_long":"Single","is_proxy":1}
4 2 {"first":"10.0.0.6","last":"10.0.0.200","country_short":"UA","country_long":"Unaligned","is_proxy":1}
4 3 {"first":"10.0.0.201","last":"255.255.255.253","country_short":"-","country_long":"-","is_proxy":0}
4 4 {"first":"255.255.255.254","last":"255.255.255.255","country_short":"TP","country_long":"Top","is_proxy":1}
6 0 {"first":"::","last":"2001:db8::","country_short":"-","country_long":"-","is_proxy":0}
6 1 {"first":"2001:db8::1","last":"2001:db8::1","country_short":"SA","country_long":"Single","is_proxy":1}
6 2 {"first":"2001:db8::2","last":"2001:db8::1:0","country_short":"UA","country_long":"Unaligned","is_proxy":1}
6 3 {"first":"2001:db8::1:1","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef","country_short":"-","country_long":"-","is_proxy":0}
6 4 {"first":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","country_short":"TP","country_long":"Top","is_proxy":1}
6 0 {"first":"::","last":"::ffef:ffff:ffff","country_short":"-","country_long":"-","is_proxy":0}
6 1 {"first":"::fff0:0:0","last":"::ffff:0.255.255.255","country_short":"MA","country_long":"Mapped at its end","is_proxy":1}
6 2 {"first":"::ffff:1.0.0.0","last":"::ffff:255.255.255.255","country_short":"MB","country_long":"Mapped","is_proxy":1}
6 3 {"first":"::1:0:0:0","last":"1::1:0:0:1:0","country_short":"-","country_long":"-","is_proxy":0}
6 4 {"first":"1::1:0:0:1:1","last":"1::2:0:0:2:0","country_short":"ER","country_long":"Equal runs","is_proxy":1}
6 5 {"first":"1::2:0:0:2:1","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","country_short":"-","country_long":"-","is_proxy":0}
[{"first":"0.0.0.0","last":"1.2.2.255","is_proxy":-1},{"first":"1.2.3.0","last":"1.2.3.255","is_proxy":-1},{"first":"1.2.4.0","last":"1.2.4.255","is_proxy":-1},{"first":"1.2.5.0","last":"198.51.99.255","is_proxy":-1},{"first":"198.51.100.0","last":"198.51.100.255","is_proxy":-1},{"first":"198.51.101.0","last":"255.255.254.255","is_proxy":-1},{"first":"255.255.255.0","last":"255.255.255.255","is_proxy":-1}]
default family: "0.0.0.0"
-- the iterator as an Iterator
bool(true)
bool(true)
int(0)
2 2001:db8::2
bool(false)
int(5)
current past the end: Vorlaxen\Exception: the iteration is past the last range
0 ::
-- the arguments, copies
ranges(0): ValueError: Vorlaxen\Database::ranges(): Argument #1 ($family) must be 4 or 6
ranges(5): ValueError: Vorlaxen\Database::ranges(): Argument #1 ($family) must be 4 or 6
ranges(-4): ValueError: Vorlaxen\Database::ranges(): Argument #1 ($family) must be 4 or 6
ranges(46): ValueError: Vorlaxen\Database::ranges(): Argument #1 ($family) must be 4 or 6
new: Error: Vorlaxen\RangeIterator cannot be constructed: Vorlaxen\Database::ranges() gives one
clone: Error: Trying to clone an uncloneable object of class Vorlaxen\RangeIterator
serialize: Exception: Serialization of 'Vorlaxen\RangeIterator' is not allowed
unserialize: Exception: Unserialization of 'Vorlaxen\RangeIterator' is not allowed
bool(true)
bool(true)
-- the iterator keeps its database; close() ends it
7 ranges without the database in a variable
current: Vorlaxen\Exception: the database is closed
key: Vorlaxen\Exception: the database is closed
next: Vorlaxen\Exception: the database is closed
rewind: Vorlaxen\Exception: the database is closed
valid: Vorlaxen\Exception: the database is closed
ranges: Vorlaxen\Exception: the database is closed
foreach: Vorlaxen\Exception: the database is closed
constructed again, current: Vorlaxen\Exception: the database is closed
constructed again, key: Vorlaxen\Exception: the database is closed
constructed again, next: Vorlaxen\Exception: the database is closed
constructed again, rewind: Vorlaxen\Exception: the database is closed
constructed again, valid: Vorlaxen\Exception: the database is closed
a new iteration: 7 ranges
cycle collected
-- memory does not grow with the table
100000 ranges, memory steady
{"first":"1.134.159.0","last":"255.255.255.255","country_short":"AU","country_long":"Australia","is_proxy":1}
