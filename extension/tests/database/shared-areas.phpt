--TEST--
Vorlaxen\Database in shared memory: an area per file and user, several at once, the one of a replaced file removed, a refused one replaced by a private copy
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

echo "-- an area this process cannot use: a private copy of the file serves, and says why\n";
unset($main, $other, $new);
$area = '/dev/shm' . (new Database(fixture('main.bin'), Database::SHARED_MEMORY))->metadata()['area'];
$refusals = [
    "another user's" => fn() => chown($area, 65534),
    'writable by others' => fn() => chmod($area, 0666),
    'not an area' => function () use ($area) { unlink($area); mkdir($area); },
];
foreach ($refusals as $label => $refuse) {
    new Database(fixture('main.bin'), Database::SHARED_MEMORY);
    $refuse();
    echo "$label: ", outcome(function () {
        $db = new Database(fixture('main.bin'), Database::SHARED_MEMORY);
        $m = $db->metadata();
        return [city($db), $db->isProxy('1.2.3.4'), $m['mode'], $m['area'], $m['shared_refused']];
    }), "\n  last error: ", str_replace(fixture(''), '', vorlaxen_last_error() ?? 'null'), "\n";
    is_dir($area) ? rmdir($area) : unlink($area);
}
// The functions keep their one area: refused there, vorlaxen_open_mem fails and file I/O goes on.
$shm = '/dev/shm/Vorlaxen_Shm';
open_in_mode(fixture('main.bin'), VORLAXEN_SHARED_MEMORY);
chown($shm, 65534);
echo 'functions: ', var_export(vorlaxen_open(fixture('main.bin')) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY), true), ' ',
    vorlaxen_get_city('1.2.3.4'), ' mode ', vorlaxen_get_database_info()['mode'], "\n";
vorlaxen_close();
unlink($shm);
// Another user's area for the same file carries that user's number: it never takes our name.
new Database(fixture('main.bin'), Database::SHARED_MEMORY);
[, , $path_hash, $file_hash] = explode('_', basename($area));
$foreign = "/dev/shm/Vorlaxen_65534_{$path_hash}_$file_hash";
rename($area, $foreign);
chown($foreign, 65534);
$db = new Database(fixture('main.bin'), Database::SHARED_MEMORY);
echo 'main.bin beside the other user\'s area: ', city($db), ' mode ', $db->metadata()['mode'], "\n";
unset($db);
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
-- an area this process cannot use: a private copy of the file serves, and says why
another user's: ["Brisbane",1,1,"\/Vorlaxen_%d_%s","the shared-memory area belongs to another user"]
  last error: cannot use shared memory (area /Vorlaxen_%d_%s) for main.bin: the shared-memory area belongs to another user; a private copy of the file serves instead
writable by others: ["Brisbane",1,1,"\/Vorlaxen_%d_%s","others than its owner may write to the shared-memory area"]
  last error: cannot use shared memory (area /Vorlaxen_%d_%s) for main.bin: others than its owner may write to the shared-memory area; a private copy of the file serves instead
not an area: ["Brisbane",1,1,"\/Vorlaxen_%d_%s","%s"]
  last error: cannot use shared memory (area /Vorlaxen_%d_%s) for main.bin: %s; a private copy of the file serves instead
functions: false Brisbane mode 0
main.bin beside the other user's area: Brisbane mode 2
