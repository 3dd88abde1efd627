--TEST--
Vorlaxen\Database following its path: a newer file picked up after the interval and not before, in every mode and by every lookup; an unusable file leaves the old one serving; refresh(); an iteration stays on its file
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

const INTERVAL = 2;

// The shared-memory areas this test makes are removed at its end: later
// tests count the areas.
$areas_before = glob('/dev/shm/Vorlaxen_*');
// Each handle holds a descriptor of its file: one that a switch or an
// iteration left open would stay in this list.
// Counted where the system shows them (a root filesystem without /proc
// does not; the count is then taken as unchanged).
function open_descriptors(): int
{
    return is_dir('/proc/self/fd') ? count(scandir('/proc/self/fd')) : 0;
}
$descriptors_before = open_descriptors();

// main.bin's city for 1.2.3.4 is Brisbane, other.bin's Oevfonar.
function city(Database $db): string {
    return $db->lookup('1.2.3.4')['city'];
}
// A file renamed over the path, as a deployment replaces one.
function put(string $fixture, string $path): void {
    copy(fixture($fixture), "$path.new");
    rename("$path.new", $path);
}
// Whether the object serves the file its path names now; metadata() itself
// does not look at the path.
function serves_path(Database $db, string $path): string {
    clearstatcache();
    return $db->metadata()['opened']['inode'] === @fileinode($path) ? 'the new file' : 'the old file';
}
function outcome(callable $call): string {
    try {
        return json_encode($call());
    } catch (Throwable $e) {
        return get_class($e) . ': ' . $e->getMessage();
    }
}

echo "-- the arguments\n";
echo outcome(fn() => new Database(fixture('main.bin'), Database::FILE_IO, -1)), "\n";

echo "-- a newer file: not before the interval, then at the next lookup of any kind\n";
// What each mode's object is asked first after the interval.
$triggers = [
    'file' => fn(Database $db) => $db->isProxy('1.2.4.1'),
    'cache' => fn(Database $db) => $db->network('1.2.3.4')['block'],
    'shared' => fn(Database $db) => $db->ranges()->current()['first'],
];
$objects = [];
foreach (MODES as $name => $mode) {
    $path = fixture("follow-$name.bin");
    put('main.bin', $path);
    $objects[$name] = [new Database($path, $mode, INTERVAL), $path];
}
foreach (['never' => 0, 'longest' => PHP_INT_MAX] as $name => $follow) {
    $path = fixture("follow-$name.bin");
    put('main.bin', $path);
    $objects[$name] = [new Database($path, Database::CACHE_MEMORY, $follow), $path];
}
$area = $objects['shared'][0]->metadata()['area'];
foreach ($objects as [$db, $path]) put('other.bin', $path);
foreach ($objects as $name => [$db, $path]) {
    $db->isProxy('1.2.3.4');
    $db->network('1.2.3.4');
    foreach ($db->ranges() as $range) {}
    echo "$name before: ", city($db), ', ', serves_path($db, $path), "\n";
}
usleep(INTERVAL * 1000000 + 200000);
foreach ($objects as $name => [$db, $path]) {
    $first = isset($triggers[$name]) ? json_encode($triggers[$name]($db)) . ' then ' : '';
    echo "$name after: ", $first, serves_path($db, $path), ', ', city($db), "\n";
}
echo 'shared: another area: ', var_export($objects['shared'][0]->metadata()['area'] !== $area, true),
    ', mode ', $objects['shared'][0]->metadata()['mode'], "\n";
echo 'refresh(): ', json_encode($objects['never'][0]->refresh()), ' ', city($objects['never'][0]), ', again ',
    json_encode($objects['never'][0]->refresh()), "\n";

echo "-- a file that cannot be used leaves the old one serving, and is tried again\n";
$unusable = [
    'unsound' => fn(string $path) => put('damaged/type-200.bin', $path),
    'empty' => fn(string $path) => put('empty.bin', $path),
    'missing' => fn(string $path) => unlink($path),
];
$objects = [];
foreach (MODES as $name => $mode) {
    foreach ($unusable as $kind => $make) {
        $path = fixture("follow-$name-$kind.bin");
        put('main.bin', $path);
        $objects["$name $kind"] = [new Database($path, $mode, INTERVAL), $path];
        $make($path);
    }
}
usleep(INTERVAL * 1000000 + 200000);
foreach ($objects as $name => [$db, $path]) {
    echo "$name: ", city($db), ', refresh() ', json_encode($db->refresh()), ', ', city($db), "\n";
}
foreach ($objects as $name => [$db, $path]) {
    put('other.bin', $path);
    echo "$name, then a sound file: refresh() ", json_encode($db->refresh()), ', ', city($db), "\n";
}

echo "-- an iteration stays on the file it started on; close() after a switch\n";
foreach (MODES as $name => $mode) {
    $path = fixture("follow-$name.bin");
    put('main.bin', $path);
    $db = new Database($path, $mode, INTERVAL);
    $ranges = $db->ranges();
    $ranges->next();
    put('other.bin', $path);
    echo "$name: refresh() ", json_encode($db->refresh()), ', object ', city($db), ', iteration ',
        $ranges->current()['city'], "\n";
    $after = $db->ranges();
    $after->next();
    echo "  a new iteration: ", $after->current()['city'], "\n";
    unset($ranges);
    $db->close();
    echo '  after close(): ', outcome(fn() => $after->current()), ', ', outcome(fn() => $db->refresh()), "\n";
}
unset($db, $after, $objects);
echo 'descriptors left open: ', open_descriptors() - $descriptors_before, "\n";
foreach (array_diff(glob('/dev/shm/Vorlaxen_*'), $areas_before) as $area) unlink($area);
?>
--EXPECT--
-- the arguments
ValueError: Vorlaxen\Database::__construct(): Argument #3 ($follow) must be greater than or equal to 0
-- a newer file: not before the interval, then at the next lookup of any kind
file before: Brisbane, the old file
cache before: Brisbane, the old file
shared before: Brisbane, the old file
never before: Brisbane, the old file
longest before: Brisbane, the old file
file after: 1 then the new file, Oevfonar
cache after: "1.2.3.0\/24" then the new file, Oevfonar
shared after: "0.0.0.0" then the new file, Oevfonar
never after: the old file, Brisbane
longest after: the old file, Brisbane
shared: another area: true, mode 2
refresh(): true Oevfonar, again false
-- a file that cannot be used leaves the old one serving, and is tried again
file unsound: Brisbane, refresh() false, Brisbane
file empty: Brisbane, refresh() false, Brisbane
file missing: Brisbane, refresh() false, Brisbane
cache unsound: Brisbane, refresh() false, Brisbane
cache empty: Brisbane, refresh() false, Brisbane
cache missing: Brisbane, refresh() false, Brisbane
shared unsound: Brisbane, refresh() false, Brisbane
shared empty: Brisbane, refresh() false, Brisbane
shared missing: Brisbane, refresh() false, Brisbane
file unsound, then a sound file: refresh() true, Oevfonar
file empty, then a sound file: refresh() true, Oevfonar
file missing, then a sound file: refresh() true, Oevfonar
cache unsound, then a sound file: refresh() true, Oevfonar
cache empty, then a sound file: refresh() true, Oevfonar
cache missing, then a sound file: refresh() true, Oevfonar
shared unsound, then a sound file: refresh() true, Oevfonar
shared empty, then a sound file: refresh() true, Oevfonar
shared missing, then a sound file: refresh() true, Oevfonar
-- an iteration stays on the file it started on; close() after a switch
file: refresh() true, object Oevfonar, iteration Brisbane
  a new iteration: Oevfonar
  after close(): Vorlaxen\Exception: the database is closed, Vorlaxen\Exception: the database is closed
cache: refresh() true, object Oevfonar, iteration Brisbane
  a new iteration: Oevfonar
  after close(): Vorlaxen\Exception: the database is closed, Vorlaxen\Exception: the database is closed
shared: refresh() true, object Oevfonar, iteration Brisbane
  a new iteration: Oevfonar
  after close(): Vorlaxen\Exception: the database is closed, Vorlaxen\Exception: the database is closed
descriptors left open: 0
