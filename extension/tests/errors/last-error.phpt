--TEST--
vorlaxen_last_error: why the last vorlaxen_open or vorlaxen_open_mem failed, null after a success
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

$area = '/dev/shm/Vorlaxen_Shm';
// Each step runs, then the result and vorlaxen_last_error() are printed.
$steps = [
    'nothing tried yet' => fn() => null,
    'a missing file' => fn() => vorlaxen_open(fixture('missing.bin')),
    'a folder' => fn() => vorlaxen_open(fixture('inner')),
    'control bytes in the path' => fn() => vorlaxen_open(fixture("missing\e[2J\t.bin")),
    'a file as a folder' => fn() => vorlaxen_open(fixture('main.bin/')),
    'below a file' => fn() => vorlaxen_open(fixture('main.bin/x')),
    'an empty path' => fn() => vorlaxen_open(''),
    'a database' => fn() => vorlaxen_open(fixture('main.bin')),
    'an unknown mode' => fn() => vorlaxen_open_mem(3),
    'file I/O' => fn() => vorlaxen_open_mem(VORLAXEN_FILE_IO),
    'a second choice' => fn() => vorlaxen_open_mem(VORLAXEN_CACHE_MEMORY),
    'no database' => function () { vorlaxen_close(); return vorlaxen_open_mem(VORLAXEN_CACHE_MEMORY); },
    'an empty file in cache memory' => fn() => vorlaxen_open(fixture('empty.bin')) && vorlaxen_open_mem(VORLAXEN_CACHE_MEMORY),
    'an area others may write to' => function () use ($area) {
        open_in_mode(fixture('main.bin'), VORLAXEN_SHARED_MEMORY);
        chmod($area, 0666);
        return vorlaxen_open(fixture('main.bin')) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY);
    },
    'an area of another user' => function () use ($area) {
        chmod($area, 0600);
        chown($area, 65534);
        return vorlaxen_open(fixture('main.bin')) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY);
    },
    'a new area' => fn() => open_in_mode(fixture('main.bin'), VORLAXEN_SHARED_MEMORY),
    'a relative path outside open_basedir' => function () {
        ini_set('open_basedir', fixture('inner'));
        chdir(fixture('inner'));
        return vorlaxen_open('../main.bin');
    },
];
// The described message goes to standard output past any output buffer;
// the warning of open_basedir is caught.
foreach ($steps as $name => $step) {
    ob_start();
    $result = $step();
    ob_end_clean();
    echo str_pad($name, 38), var_export($result, true), ', ', var_export(vorlaxen_last_error(), true), "\n";
}
vorlaxen_close();
vorlaxen_delete_shm();
?>
--EXPECTF--
nothing tried yet                     NULL, NULL
Vorlaxen library error in opening database %s/missing.bin.
a missing file                        false, 'cannot open %s/missing.bin: No such file or directory'
Vorlaxen library error in opening database %s/inner.
a folder                              false, 'cannot open %s/inner: is a directory'
Vorlaxen library error in opening database %s/missing%s.bin.
control bytes in the path             false, 'cannot open %s/missing\\x1b[2J\\x09.bin: No such file or directory'
Vorlaxen library error in opening database %s/main.bin/.
a file as a folder                    false, 'cannot open %s/main.bin/: Not a directory'
Vorlaxen library error in opening database %s/main.bin/x.
below a file                          false, 'cannot open %s/main.bin/x: Not a directory'
Vorlaxen library error in opening database .
an empty path                         false, 'cannot open the database: the path is empty'
a database                            true, NULL
an unknown mode                       false, 'unknown lookup mode 3 (VORLAXEN_FILE_IO, VORLAXEN_CACHE_MEMORY or VORLAXEN_SHARED_MEMORY)'
file I/O                              true, NULL
a second choice                       false, 'cannot use cache memory for %s/main.bin: the lookup mode was chosen already for this database'
no database                           false, 'no database is open: call vorlaxen_open() first'
an empty file in cache memory         false, 'cannot use cache memory for %s/empty.bin: the file is empty'
an area others may write to           false, 'cannot use shared memory (area /Vorlaxen_Shm) for %s/main.bin: others than its owner may write to the shared-memory area'
an area of another user               false, 'cannot use shared memory (area /Vorlaxen_Shm) for %s/main.bin: the shared-memory area belongs to another user'
a new area                            true, NULL
a relative path outside open_basedir  false, 'cannot open ../main.bin: the open_basedir setting does not allow the path'
