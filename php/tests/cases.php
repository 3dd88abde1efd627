<?php
// The database object's contracts as one table of cases, run once with the
// vorlaxen module and once with the plain-PHP classes (the module not loaded,
// Composer's autoloader prepended); both runs must print cases.expect.
//   php cases.php FIXTURE_DIR
// The fixtures are the ones the phpt suite uses (make_fixtures).

use Vorlaxen\Database;

$dir = $argv[1] ?? '';
if (!is_file("$dir/main.bin")) {
    fwrite(STDERR, "usage: php cases.php FIXTURE_DIR (written by vorlaxen_php_fixtures)\n");
    exit(2);
}
$dir = realpath($dir);
$fixture = fn(string $name): string => "$dir/$name";

function outcome(callable $call): string
{
    ob_start();
    try {
        $result = json_encode($call(), JSON_UNESCAPED_SLASHES);
    } catch (Throwable $e) {
        $result = get_class($e) . ': ' . $e->getMessage();
    }
    $printed = ob_get_clean();
    return $result . ($printed === '' ? '' : " (printed: $printed)");
}

function show(string $label, string $outcome): void
{
    global $dir;
    echo str_pad($label, 30), str_replace($dir . '/', '', $outcome), "\n";
}

echo "-- the classes\n";
var_dump(Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY);
foreach (['Vorlaxen\Database', 'Vorlaxen\Exception', 'Vorlaxen\InvalidDatabaseException'] as $class) {
    $r = new ReflectionClass($class);
    $methods = array_map(fn($m) => $m->getName() . '(' . implode(', ', array_map(
        fn($p) => $p->getType() . ' $' . $p->getName() . ($p->isOptional() ? ' = ' . var_export($p->getDefaultValue(), true) : ''),
        $m->getParameters())) . '): ' . $m->getReturnType(),
        array_filter($r->getMethods(ReflectionMethod::IS_PUBLIC), fn($m) => $m->getDeclaringClass()->getName() === $class
            && !str_starts_with($m->getName(), '__') || $m->getName() === '__construct'));
    echo $class, $r->getParentClass() ? ' extends ' . $r->getParentClass()->getName() : '', $r->isFinal() ? ', final' : '',
        $methods ? ': ' . implode('; ', $methods) : '', "\n";
}

echo "-- construction\n";
$cases = [
    'file I/O' => ['main.bin'],
    'cache memory' => ['main.bin', Database::CACHE_MEMORY],
    'shared memory' => ['main.bin', Database::SHARED_MEMORY],
    'type 0, cache memory' => ['type0.bin', Database::CACHE_MEMORY],
    'mode 3' => ['main.bin', 3],
    'mode -1' => ['main.bin', -1],
    'mode 2**32 + 1' => ['main.bin', 2 ** 32 + 1],
    'missing' => ['missing.bin'],
    'missing folder' => ['missing/main.bin'],
    'folder' => ['inner'],
    'folder/' => ['inner/'],
    'below a file' => ['main.bin/x'],
    'empty' => ['empty.bin', Database::CACHE_MEMORY],
    'NUL in the path' => ["main.bin\0x"],
    'dots and slashes' => ['inner/..//./main.bin'],
];
foreach ($cases as $label => $case) {
    show($label, outcome(fn() => (new Database($fixture($case[0]), $case[1] ?? Database::FILE_IO))->metadata()['path']));
}
show('empty path', outcome(fn() => new Database('')));
foreach (glob($fixture('damaged/*.bin')) as $path) {
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY] as $mode) {
        show(basename($path) . " mode $mode", outcome(fn() => (new Database($path, $mode))->metadata()['ipv4_rows']));
    }
}

echo "-- metadata in each mode\n";
foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    foreach (['main.bin', 'type3.bin', 'ipv4-only.bin', 'main-noindex.bin'] as $file) {
        show("$file mode $mode", outcome(fn() => (new Database($fixture($file), $mode))->metadata()));
    }
}

echo "-- lookups in each mode\n";
$addresses = ['0.0.0.0', '1.2.2.255', '1.2.3.0', '1.2.3.4', '1.2.3.255', '1.2.4.0', '1.2.4.255', '1.2.5.0',
    '198.51.100.77', '198.51.101.0', '255.255.255.0', '255.255.255.255', '::', '::1', '2001:db8::', '2001:db8::1',
    '2001:db8:0:ffff:ffff:ffff:ffff:ffff', '2001:DB8:1::5', '2001:db8:2::', '::ffff:1.2.4.9', '2002:0102:0304::1',
    '2001:0:0:0:0:0:fefd:fcfb', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', '::1.2.3.4',
    'not an address', '', ' 1.2.3.4', '1.2.3', '1.2.3.256', '01.2.3.4', '2001:db8:::1', "1.2.3.4\0", '1:2:3:4:5:6:7:8:9',
    str_repeat('1', 100), str_repeat("\0a", 40)];
foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    foreach (['main.bin', 'other.bin', 'main-noindex.bin', 'ipv4-only.bin', 'type0.bin', 'type1.bin', 'type3.bin', 'gap.bin',
              'damaged/index-garbage.bin', 'damaged/string-offsets-past-end.bin'] as $file) {
        $db = new Database($fixture($file), $mode);
        foreach ($addresses as $address) {
            show("$file $mode " . json_encode($address), outcome(fn() => [$db->lookup($address), $db->isProxy($address)]));
        }
    }
}

echo "-- close, reuse, copies\n";
$db = new Database($fixture('main.bin'));
foreach (['lookup' => ['1.2.3.4'], 'isProxy' => ['1.2.3.4'], 'metadata' => [], 'close' => []] as $method => $args) {
    show("open: $method", outcome(fn() => $db->$method(...$args)));
}
foreach (['lookup' => ['1.2.3.4'], 'isProxy' => ['1.2.3.4'], 'metadata' => [], 'close' => []] as $method => $args) {
    show("closed: $method", outcome(fn() => $db->$method(...$args)));
}
show('closed: construct again', outcome(fn() => [$db->__construct($fixture('type1.bin')), $db->lookup('1.2.3.4')]));
show('open: construct again', outcome(fn() => $db->__construct($fixture('main.bin'))));
show('clone', outcome(fn() => clone $db));
show('serialize', outcome(fn() => serialize($db)));
show('unserialize', outcome(fn() => unserialize('O:17:"Vorlaxen\Database":0:{}')));
show('several at once', outcome(fn() => array_map(fn($f) => (new Database($fixture($f)))->lookup('1.2.3.4')['country_long'],
    ['main.bin', 'other.bin', 'type1.bin'])));

echo "-- open_basedir, relative paths\n";
ini_set('open_basedir', $fixture('inner'));
chdir($fixture('inner'));
show('inside', outcome(fn() => (new Database('main.bin'))->metadata()['path']));
show('outside', outcome(fn() => new Database('../main.bin')));
show('outside, absolute', outcome(fn() => new Database($fixture('main.bin'))));
