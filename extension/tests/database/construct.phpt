--TEST--
new Vorlaxen\Database: opens in each mode, refuses what cannot be a database with the reason, prints nothing
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

function attempt(string $label, callable $make): void {
    ob_start();
    try {
        $make();
        $result = 'opened';
    } catch (Throwable $e) {
        $result = get_class($e) . ': ' . str_replace(fixture(''), '', $e->getMessage());
    }
    $printed = ob_get_clean();
    echo str_pad($label, 28), $result, $printed === '' ? '' : " (printed: $printed)", "\n";
}

var_dump(Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY);
$cases = [
    'file I/O' => ['main.bin'],
    'cache memory' => ['main.bin', Database::CACHE_MEMORY],
    'shared memory' => ['main.bin', Database::SHARED_MEMORY],
    'type 0, 61 bytes' => ['type0.bin', Database::CACHE_MEMORY],
    'mode 3' => ['main.bin', 3],
    'mode -1' => ['main.bin', -1],
    'mode 2**32 + 1' => ['main.bin', 2 ** 32 + 1],
    'missing' => ['missing.bin'],
    'folder' => ['inner'],
    'empty' => ['empty.bin', Database::CACHE_MEMORY],
    'NUL in the path' => ["main.bin\0x"],
    'control bytes in the path' => ["missing\n[error] forged \e[2J.bin"],
];
foreach ($cases as $label => $case) {
    attempt($label, fn() => new Database(fixture($case[0]), $case[1] ?? Database::FILE_IO));
}

echo "-- damaged files: the header is checked, not the rows\n";
foreach (glob(fixture('damaged/*.bin')) as $path) {
    attempt(basename($path), fn() => new Database($path, Database::CACHE_MEMORY));
}

echo "-- an area that is not its owner's alone: a private copy serves instead\n";
new Database(fixture('main.bin'), Database::SHARED_MEMORY);
$areas = glob('/dev/shm/Vorlaxen_*');
chmod($areas[0], 0666);
attempt('writable area', fn() => new Database(fixture('main.bin'), Database::SHARED_MEMORY));
unlink($areas[0]);

echo "-- open_basedir, relative paths\n";
ini_set('open_basedir', fixture('inner'));
chdir(fixture('inner'));
attempt('inside', fn() => new Database('main.bin'));
attempt('outside', fn() => new Database('../main.bin'));
?>
--EXPECTF--
int(0)
int(1)
int(2)
file I/O                    opened
cache memory                opened
shared memory               opened
type 0, 61 bytes            opened
mode 3                      ValueError: Vorlaxen\Database::__construct(): Argument #2 ($mode) must be Vorlaxen\Database::FILE_IO, Vorlaxen\Database::CACHE_MEMORY or Vorlaxen\Database::SHARED_MEMORY
mode -1                     ValueError: Vorlaxen\Database::__construct(): Argument #2 ($mode) must be Vorlaxen\Database::FILE_IO, Vorlaxen\Database::CACHE_MEMORY or Vorlaxen\Database::SHARED_MEMORY
mode 2**32 + 1              ValueError: Vorlaxen\Database::__construct(): Argument #2 ($mode) must be Vorlaxen\Database::FILE_IO, Vorlaxen\Database::CACHE_MEMORY or Vorlaxen\Database::SHARED_MEMORY
missing                     Vorlaxen\InvalidDatabaseException: cannot open missing.bin: No such file or directory
folder                      Vorlaxen\InvalidDatabaseException: cannot open inner: is a directory
empty                       Vorlaxen\InvalidDatabaseException: empty.bin is not a sound database: the file is shorter than a database header
NUL in the path             ValueError: Vorlaxen\Database::__construct(): Argument #1 ($path) must not contain any null bytes
control bytes in the path   Vorlaxen\InvalidDatabaseException: cannot open missing\x0a[error] forged \x1b[2J.bin: No such file or directory
-- damaged files: the header is checked, not the rows
bases-past-end.bin          Vorlaxen\InvalidDatabaseException: damaged/bases-past-end.bin is not a sound database: the IPv4 table does not fit in the file
half.bin                    Vorlaxen\InvalidDatabaseException: damaged/half.bin is not a sound database: the IPv4 index does not fit in the file
header-only.bin             Vorlaxen\InvalidDatabaseException: damaged/header-only.bin is not a sound database: the IPv4 table does not fit in the file
huge-row-counts.bin         Vorlaxen\InvalidDatabaseException: damaged/huge-row-counts.bin is not a sound database: the IPv4 table does not fit in the file
index-garbage.bin           opened
last-byte-cut.bin           Vorlaxen\InvalidDatabaseException: damaged/last-byte-cut.bin is not a sound database: the IPv6 index does not fit in the file
no-columns.bin              Vorlaxen\InvalidDatabaseException: damaged/no-columns.bin is not a sound database: the column count is not the database type's (type 10, 0 columns)
noise.bin                   Vorlaxen\InvalidDatabaseException: damaged/noise.bin is not a sound database: the database type is above 10 (type 220, 4 columns)
short-header.bin            Vorlaxen\InvalidDatabaseException: damaged/short-header.bin is not a sound database: the file is shorter than a database header
string-offsets-past-end.bin opened
type-200.bin                Vorlaxen\InvalidDatabaseException: damaged/type-200.bin is not a sound database: the database type is above 10 (type 200, 12 columns)
wide-columns.bin            Vorlaxen\InvalidDatabaseException: damaged/wide-columns.bin is not a sound database: the column count is not the database type's (type 10, 255 columns)
-- an area that is not its owner's alone: a private copy serves instead
writable area               opened
-- open_basedir, relative paths
inside                      opened
outside                     Vorlaxen\InvalidDatabaseException: cannot open ../main.bin: the open_basedir setting does not allow the path
