--TEST--
Vorlaxen\Database in shared memory: an area per file and user, several at once, the one of a replaced file removed, another user's refused
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

function areas(): array {
    return array_values(array_filter(scandir('/dev/shm'), fn($n) => str_starts_with($n, 'Vorlaxen_')));
}
function city(Database $db): string {
    return $db->lookup('1.2.3.4')['city'];
}
function outcome(callable $call): string {
    try {
        return json_encode($call());
    } catch (Throwable $e) {
        return get_class($e) . ': ' . str_replace(fixture(''), '', $e->getMessage());
    }
}

echo "-- two files, two areas, each answering from its own file; the functions' one area apart\n";
vorlaxen_delete_shm();
open_in_mode(fixture('other.bin'), VORLAXEN_SHARED_MEMORY);
$main = new Database(fixture('main.bin'), Database::SHARED_MEMORY);
$other = new Database(fixture('other.bin'), Database::SHARED_MEMORY);
echo city($main), ' ', city($other), ' ', vorlaxen_get_city('1.2.3.4'), "\n";
vorlaxen_close();
vorlaxen_delete_shm();
$names = areas();
echo count($names), " areas\n";
foreach ($names as $name) {
    [, $uid] = explode('_', $name);
    echo preg_match('/^Vorlaxen_\d+_[0-9a-f]{16}_[0-9a-f]{16}$/', $name), ' ', fileowner("/dev/shm/$name") === (int)$uid ? 'named after its owner' : 'owner differs', ' ',
        decoct(fileperms("/dev/shm/$name") & 0777), "\n";
}

echo "-- another process uses the same area\n";
echo run_second_php(sprintf('echo (new Vorlaxen\Database(%s, Vorlaxen\Database::SHARED_MEMORY))->lookup("1.2.3.4")["city"], "\n";',
    var_export(fixture('main.bin'), true)));
var_dump(areas() === $names);

echo "-- a new file at the path: its area replaces the old one, which its users keep\n";
$path = fixture('replaced.bin');
copy(fixture('main.bin'), $path);
$old = new Database($path, Database::SHARED_MEMORY);
$before = areas();
copy(fixture('other.bin'), "$path.new");
rename("$path.new", $path);
$new = new Database($path, Database::SHARED_MEMORY);
$after = areas();
echo count($before), ' then ', count($after), ' areas, ', count(array_diff($before, $after)), ' removed, ',
    count(array_diff($after, $before)), " added\n";
echo 'old object: ', city($old), ', new object: ', city($new), "\n";
unset($old);
echo 'after the old one: ', city(new Database($path, Database::SHARED_MEMORY)), "\n";

echo "-- an area of another user: refused, named apart from ours\n";
unset($main, $other, $new);
// main.bin's and other.bin's areas from the start.
[$first, $second] = $names;
chown("/dev/shm/$first", 65534);
chown("/dev/shm/$second", 65534);
echo 'main.bin: ', outcome(fn() => new Database(fixture('main.bin'), Database::SHARED_MEMORY)), "\n";
echo 'functions: ', var_export(open_in_mode(fixture('main.bin'), VORLAXEN_SHARED_MEMORY), true), "\n";
// Another user's area for the same file carries that user's number: it never takes our name.
foreach ([$first, $second] as $n) {
    rename("/dev/shm/$n", '/dev/shm/' . preg_replace('/^Vorlaxen_\d+_/', 'Vorlaxen_65534_', $n));
}
echo 'main.bin beside the other user\'s area: ', city(new Database(fixture('main.bin'), Database::SHARED_MEMORY)), "\n";
vorlaxen_close();
vorlaxen_delete_shm();
foreach (areas() as $n) unlink("/dev/shm/$n");
?>
--EXPECTF--
-- two files, two areas, each answering from its own file; the functions' one area apart
Brisbane Oevfonar Oevfonar
2 areas
1 named after its owner 600
1 named after its owner 600
-- another process uses the same area
Brisbane
bool(true)
-- a new file at the path: its area replaces the old one, which its users keep
3 then 3 areas, 1 removed, 1 added
old object: Brisbane, new object: Oevfonar
after the old one: Oevfonar
-- an area of another user: refused, named apart from ours
main.bin: Vorlaxen\Exception: cannot use shared memory (area /Vorlaxen_%d_%s) for main.bin: the shared-memory area belongs to another user
functions: true
main.bin beside the other user's area: Brisbane
