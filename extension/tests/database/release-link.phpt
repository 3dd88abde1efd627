--TEST--
A release switched by a symbolic link: the path is kept as given (made absolute, links not resolved), a long-lived Vorlaxen\Database follows the switch in every mode, the old release's area goes, and the functions name the path given
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

// A site's layout: releases side by side, and "current" a link to one of
// them, switched by renaming a new link over it.
$top = sys_get_temp_dir() . '/vorlaxen-release-' . getmypid();
foreach (['r1' => 'main.bin', 'r2' => 'other.bin', 'r3' => 'main.bin'] as $release => $fixture) {
    @mkdir("$top/releases/$release", 0700, true);
    copy(fixture($fixture), "$top/releases/$release/db.bin");
}
function switch_to(string $top, string $release): void {
    symlink("releases/$release", "$top/current.new");
    rename("$top/current.new", "$top/current");
}
switch_to($top, 'r1');
$areas_before = glob('/dev/shm/Vorlaxen_*');
function shown(string $top, string $text): string {
    return str_replace($top, 'TOP', $text);
}
// main.bin's city for 1.2.3.4 is Brisbane, other.bin's Oevfonar.
function city(Database $db): string {
    return $db->lookup('1.2.3.4')['city'];
}

echo "-- objects in every mode through the link, a relative path among them\n";
chdir($top);
$objects = [];
foreach (MODES as $name => $mode) {
    $objects[$name] = new Database("$top/current/db.bin", $mode, 1);
}
$objects['relative'] = new Database('./current//db.bin', Database::SHARED_MEMORY);
$areas = [];
foreach ($objects as $name => $db) {
    $areas[$name] = $db->metadata()['area'];
    echo "$name: ", city($db), ', ', shown($top, $db->metadata()['path']), "\n";
}
echo 'one area for the path whichever way it was written: ', var_export($areas['relative'] === $areas['shared'], true), "\n";

echo "-- the link switched: followed after the interval, refresh() for the one that does not follow\n";
switch_to($top, 'r2');
usleep(1200000);
foreach ($objects as $name => $db) {
    // A lookup first: metadata() does not look at the path.
    $moved = $name === 'relative' ? ' (refresh() ' . json_encode($db->refresh()) . ')' : '';
    $city = city($db);
    $m = $db->metadata();
    echo "$name$moved: $city, ", shown($top, $m['path']), ', inode of r2: ',
        var_export($m['opened']['inode'] === fileinode("$top/releases/r2/db.bin"), true), "\n";
}
echo 'the old release\'s area removed: ', var_export(!file_exists('/dev/shm' . $areas['shared']), true),
    ', the new one in use: ', var_export(file_exists('/dev/shm' . $objects['shared']->metadata()['area']), true), "\n";

echo "-- switched again: refresh() in every mode\n";
$areas['r2'] = $objects['shared']->metadata()['area'];
switch_to($top, 'r3');
foreach ($objects as $name => $db) {
    echo "$name: refresh() ", json_encode($db->refresh()), ', ', city($db), ', again ', json_encode($db->refresh()), "\n";
}
echo 'the old release\'s area removed: ', var_export(!file_exists('/dev/shm' . $areas['r2']), true), "\n";
unset($objects, $db);

echo "-- the functions keep the path as given too\n";
vorlaxen_open('current/db.bin');
echo shown($top, vorlaxen_get_database_info()['path']), ' ', vorlaxen_get_city('1.2.3.4'), "\n";
vorlaxen_close();

foreach (array_diff(glob('/dev/shm/Vorlaxen_*'), $areas_before) as $area) unlink($area);
unlink("$top/current");
foreach (['r1', 'r2', 'r3'] as $release) {
    unlink("$top/releases/$release/db.bin");
    rmdir("$top/releases/$release");
}
rmdir("$top/releases");
rmdir($top);
?>
--EXPECT--
-- objects in every mode through the link, a relative path among them
file: Brisbane, TOP/current/db.bin
cache: Brisbane, TOP/current/db.bin
shared: Brisbane, TOP/current/db.bin
relative: Brisbane, TOP/current/db.bin
one area for the path whichever way it was written: true
-- the link switched: followed after the interval, refresh() for the one that does not follow
file: Oevfonar, TOP/current/db.bin, inode of r2: true
cache: Oevfonar, TOP/current/db.bin, inode of r2: true
shared: Oevfonar, TOP/current/db.bin, inode of r2: true
relative (refresh() true): Oevfonar, TOP/current/db.bin, inode of r2: true
the old release's area removed: true, the new one in use: true
-- switched again: refresh() in every mode
file: refresh() true, Brisbane, again false
cache: refresh() true, Brisbane, again false
shared: refresh() true, Brisbane, again false
relative: refresh() true, Brisbane, again false
the old release's area removed: true
-- the functions keep the path as given too
TOP/current/db.bin Brisbane
