<?php
// The database object's contracts as one table of cases, run once with the
// vorlaxen module and once with the plain-PHP classes (the module not loaded,
// Composer's autoloader prepended); both runs must print cases.expect.
//   php cases.php FIXTURE_DIR
// The fixtures are the ones the phpt suite uses (make_fixtures).
// A section whose heading names a method in brackets ("-- [network] ...")
// runs only when the class has that method; compare.sh leaves it out of the
// expected output for a class without it, so that the plain-PHP class and
// the module may gain a method one after the other.

use Vorlaxen\Database;

$dir = $argv[1] ?? '';
if (!is_file("$dir/main.bin")) {
    fwrite(STDERR, "usage: php cases.php FIXTURE_DIR (written by vorlaxen_php_fixtures)\n");
    exit(2);
}
$dir = realpath($dir);
require __DIR__ . '/areas.inc';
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
// Added to the API later: shown in their own section.
const LATER = ['network', 'ranges', 'refresh'];
function signature(ReflectionMethod $m, int $parameters = PHP_INT_MAX): string
{
    return $m->getName() . '(' . implode(', ', array_map(
        fn($p) => $p->getType() . ' $' . $p->getName() . ($p->isOptional() ? ' = ' . var_export($p->getDefaultValue(), true) : ''),
        array_slice($m->getParameters(), 0, $parameters))) . '): ' . $m->getReturnType();
}
foreach (['Vorlaxen\Database', 'Vorlaxen\Exception', 'Vorlaxen\InvalidDatabaseException'] as $class) {
    $r = new ReflectionClass($class);
    $methods = array_map(fn($m) => signature($m, $m->getName() === '__construct' && $class === 'Vorlaxen\Database' ? 2 : PHP_INT_MAX),
        array_filter($r->getMethods(ReflectionMethod::IS_PUBLIC), fn($m) => $m->getDeclaringClass()->getName() === $class
            && !str_starts_with($m->getName(), '__') && !in_array($m->getName(), LATER, true) || $m->getName() === '__construct'));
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
    'a file as a folder' => ['main.bin/'],
    'a file as a folder, /.' => ['main.bin/.'],
    'empty' => ['empty.bin', Database::CACHE_MEMORY],
    'NUL in the path' => ["main.bin\0x"],
    'dots and slashes' => ['inner/..//./main.bin'],
    // A link is kept as it is, for the object to see where it points later.
    'through a link' => ['linked/main.bin'],
];
@symlink('inner', $fixture('linked'));
foreach ($cases as $label => $case) {
    show($label, outcome(fn() => (new Database($fixture($case[0]), $case[1] ?? Database::FILE_IO))->metadata()['path']));
}
show('empty path', outcome(fn() => new Database('')));
// A read the system fails (EIO at the start of this process's own memory):
// no warning, the answer for the bytes that could not be read.
foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    show("read error, mode $mode", preg_replace('~/proc/\d+/~', '/proc/PID/', outcome(fn() => new Database('/proc/self/mem', $mode))));
}
foreach (glob($fixture('damaged/*.bin')) as $path) {
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY] as $mode) {
        show(basename($path) . " mode $mode", outcome(fn() => (new Database($path, $mode))->metadata()['ipv4_rows']));
    }
}

echo "-- metadata in each mode\n";
// The area's name differs between the module and the plain class, and the
// file's device, inode and times between runs: shown as what they are.
function described(array $m): array
{
    if (is_string($m['area'] ?? null)) {
        $m['area'] = '(an area)';
    }
    $st = stat($m['path']);
    $file = ['device' => $st['dev'], 'inode' => $st['ino'], 'size' => $st['size'], 'modified' => $st['mtime'], 'changed' => $st['ctime']];
    if (($m['opened'] ?? null) === $file) {
        $m['opened'] = '(the file as opened)';
    }
    return $m;
}
foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    foreach (['main.bin', 'type3.bin', 'ipv4-only.bin', 'main-noindex.bin'] as $file) {
        show("$file mode $mode", outcome(fn() => described((new Database($fixture($file), $mode))->metadata())));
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

echo "-- lookupMany: one field\n";
// Keys of both kinds, elements that are no address or no string, a row, no
// row, IPv6 (on an IPv4-only file too).
$many = [0 => '1.2.3.4', 'jp' => '1.2.4.0', 7 => '1.2.5.0', 'v6' => '2001:db8::1', 'mapped' => '::ffff:1.2.3.4',
    'bad' => 'not an address', 'nul' => "1.2.3.4\0", 'int' => 16909060, 'null' => null, 'array' => ['1.2.3.4'], -3 => '0.0.0.0'];
$fields = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain', 'usage_type', 'asn', 'as',
    'last_seen', 'threat', 'is_proxy'];
foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    foreach (['main.bin', 'type1.bin', 'ipv4-only.bin', 'damaged/string-offsets-past-end.bin'] as $file) {
        echo "$file mode $mode\n";
        $db = new Database($fixture($file), $mode);
        foreach ($fields as $field) {
            show("  $field", outcome(fn() => $db->lookupMany($many, $field)));
        }
    }
}
$db = new Database($fixture('main.bin'));
show('field null', outcome(fn() => $db->lookupMany(['1.2.3.4'], null) === $db->lookupMany(['1.2.3.4'])));
show('no addresses', outcome(fn() => $db->lookupMany([], 'city')));
foreach (['', 'City', 'proxy_status', "city\0", 'first', ' city'] as $field) {
    show('field ' . json_encode($field), outcome(fn() => $db->lookupMany(['1.2.3.4'], $field)));
}
$db->close();
show('closed, a field', outcome(fn() => $db->lookupMany(['1.2.3.4'], 'city')));
show('closed, an unknown field', outcome(fn() => $db->lookupMany(['1.2.3.4'], 'town')));

echo "-- texts in messages: escaped, cut after a whole escape\n";
$db = new Database($fixture('main.bin'));
$texts = ["1.2.3.4\n", "\e[31m1.2.3.4", 'a\\b', "\x7f\x1f ", "\x80\xff", str_repeat('a', 63) . "\x01",
    str_repeat('a', 64) . "\x01", str_repeat('a', 67), str_repeat('a', 68), str_repeat('a', 62) . '\\\\', "::ffff:1.2.3.4\0",
    "\xc2\x9b" . "31m1.2.3.4\xc2\xa0", "1.2.3.4\xe2\x80\xae\xe2\x81\xa9\xe2\x80\xa9", str_repeat('a', 62) . "\xc2\x9b"];
foreach ($texts as $text) {
    show('address ' . strlen($text), outcome(fn() => $db->lookup($text)));
}
show('IPv6, no IPv6 ranges', outcome(fn() => (new Database($fixture('ipv4-only.bin')))->isProxy("2001:db8::1\t")));
$paths = ["missing\n.bin", "\xe2\x81\xa6evil\xc2\x85.bin", "back\\slash.bin", "\x1b[2J.bin", str_repeat("\x01", 1100) . '.bin', str_repeat('d/', 2100) . 'x.bin',
    'main.bin/' . str_repeat('a', 300)];
// The engine's longest path: 4094 bytes. Paths of a length, whatever the
// fixtures' folder: d/ ... e/ (or ee/) ... d/x.
$longest = 4094 - strlen($fixture(''));
$long = function (int $n): string {
    $rest = $n - 201;
    return str_repeat('d/', 100) . ($rest % 2 === 0 ? 'e/' : 'ee/') . str_repeat('d/', intdiv($rest - 2 - $rest % 2, 2)) . 'x';
};
$paths['longest'] = $long($longest);
$paths['longest + 1'] = $long($longest + 1);
// Where a long path is cut depends on the fixtures' folder: its beginning
// and what follows the cut are shown.
$brief = function (string $text) use ($dir): string {
    $text = str_replace("$dir/", '', $text);
    $cut = strrpos($text, '...: ');
    return strlen($text) < 200 ? $text : substr($text, 0, 70) . ' ... ' . ($cut === false ? substr($text, -90) : substr($text, $cut));
};
foreach ($paths as $label => $path) {
    show('path ' . (is_int($label) ? strlen($path) : $label), $brief(outcome(fn() => new Database($fixture($path)))));
}
chdir($dir);
foreach (['relative, longest' => $longest, 'relative, longest + 1' => $longest + 1] as $label => $n) {
    show($label, $brief(outcome(fn() => new Database($long($n)))));
}

echo "-- close, reuse, copies\n";
$db = new Database($fixture('main.bin'));
foreach (['lookup' => ['1.2.3.4'], 'isProxy' => ['1.2.3.4'], 'metadata' => [], 'close' => []] as $method => $args) {
    show("open: $method", outcome(fn() => $method === 'metadata' ? described($db->metadata()) : $db->$method(...$args)));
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

echo "-- [network] the network an address matched\n";
if (method_exists(Database::class, 'network')) {
    echo signature(new ReflectionMethod(Database::class, 'network')), "\n";
    $edges = ['0.0.0.0', '1.2.3.4', '1.2.3.255', '1.2.4.0', '198.51.100.77', '255.255.255.254', '255.255.255.255', '::',
        '2001:db8::1', '2001:db8:1::5', '2001:db8:2::', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', '::ffff:1.2.4.9',
        '2002:0102:0304::1', '2001:0:0:0:0:0:fefd:fcfb', '::1.2.3.4', "1.2.3.4\n"];
    // Range ends in ::ffff:0:0/96 (written dotted) and with two equally
    // long runs of zero groups (the first compressed), as inet_ntop writes
    // them.
    $texts = ['::fff0:0:1', '1:0:0:1:0:0:1:0', '1:0:0:1:0:0:1:1', '1::1:0:0:2:0'];
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
        foreach (['main.bin', 'gap.bin', 'ipv4-only.bin', 'address-texts.bin'] as $file) {
            $db = new Database($fixture($file), $mode);
            foreach ($file === 'address-texts.bin' ? $texts : $edges as $address) {
                show("$file $mode " . json_encode($address), outcome(fn() => $db->network($address)));
            }
        }
    }
    $db->close();
    show('closed', outcome(fn() => $db->network('1.2.3.4')));
}

echo "-- [ranges] every range of a family, read as the iteration goes\n";
if (method_exists(Database::class, 'ranges')) {
    echo signature(new ReflectionMethod(Database::class, 'ranges')), "\n";
    $r = new ReflectionClass('Vorlaxen\RangeIterator');
    echo $r->getName(), $r->isFinal() ? ', final' : '', ', implements ', implode(', ', $r->getInterfaceNames()), ': ',
        implode('; ', array_map('signature', array_filter($r->getMethods(ReflectionMethod::IS_PUBLIC),
            fn($m) => !str_starts_with($m->getName(), '__')))), "\n";
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
        foreach (['main.bin', 'ipv4-only.bin', 'type0.bin', 'type3.bin', 'address-texts.bin'] as $file) {
            foreach ([4, 6] as $family) {
                $db = new Database($fixture($file), $mode);
                $n = 0;
                foreach ($db->ranges($family) as $key => $range) {
                    show("$file $mode IPv$family " . json_encode($key), json_encode($range));
                    ++$n;
                }
                show("$file $mode IPv$family", "$n ranges");
            }
        }
    }
    $db = new Database($fixture('main.bin'));
    foreach ([0, 5, -4] as $family) {
        show("family $family", outcome(fn() => $db->ranges($family)));
    }
    // Steps by hand: one range at each; a second pass after rewind().
    $it = $db->ranges(6);
    show('by hand', outcome(fn() => [$it->valid(), $it->key(), $it->current()['first'], $it->next(), $it->key(),
        $it->current()['last'], $it->next(), $it->next(), $it->next(), $it->valid(), $it->key(), $it->rewind(), $it->key(),
        $it->current()['city']]));
    // The iterator holds the database.
    $it = (new Database($fixture('type1.bin')))->ranges();
    show('database let go', outcome(fn() => iterator_to_array($it)[1]));
    $it = $db->ranges();
    $db->close();
    foreach (['current', 'key', 'next', 'rewind', 'valid'] as $method) {
        show("closed: $method", outcome(fn() => $it->$method()));
    }
    show('closed: ranges', outcome(fn() => $db->ranges()));
    // Closed and constructed again before the iteration's next step: the
    // iteration of the file closed stays closed.
    foreach (['current', 'key', 'next', 'rewind', 'valid'] as $method) {
        $db = new Database($fixture('main.bin'));
        $it = $db->ranges();
        $db->close();
        $db->__construct($fixture('other.bin'));
        show("constructed again: $method", outcome(fn() => $it->$method()));
    }
}

echo "-- [refresh] following the path to a new file\n";
if (method_exists(Database::class, 'refresh')) {
    echo signature(new ReflectionMethod(Database::class, '__construct')), '; ', signature(new ReflectionMethod(Database::class, 'refresh')), "\n";
    show('follow -1', outcome(fn() => new Database($fixture('main.bin'), Database::FILE_IO, -1)));
    $tmp = sys_get_temp_dir() . '/vorlaxen-cases-' . getmypid();
    @mkdir($tmp);
    $put = function (string $file) use ($fixture, $tmp): void {
        copy($fixture($file), "$tmp/next.bin");
        rename("$tmp/next.bin", "$tmp/db.bin");
    };
    $city = fn(Database $db): string => outcome(fn() => $db->lookup('1.2.3.4')['city']);
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
        $put('main.bin');
        $db = new Database("$tmp/db.bin", $mode, 3600);
        $put('other.bin');
        show("$mode not checked yet", $city($db));
        show("$mode refresh", outcome(fn() => [$db->refresh(), $db->lookup('1.2.3.4')['city'], $db->refresh()]));
        show("$mode metadata", outcome(fn() => array_intersect_key(described($db->metadata()),
            ['type' => 0, 'mode' => 0, 'file_size' => 0, 'opened' => 0])));
        $put('damaged/type-200.bin');
        show("$mode unsound file", outcome(fn() => [$db->refresh(), $db->lookup('1.2.3.4')['city'], $db->refresh()]));
        unlink("$tmp/db.bin");
        show("$mode no file", outcome(fn() => [$db->refresh(), $db->lookup('1.2.3.4')['city']]));
        $put('type1.bin');
        show("$mode type 1", outcome(fn() => [$db->refresh(), $db->lookup('1.2.3.4'), $db->metadata()['type']]));
        // Checked before a lookup once a second has passed.
        $db = new Database("$tmp/db.bin", $mode, 1);
        $put('main.bin');
        usleep(1100000);
        show("$mode checked after 1 s", outcome(fn() => [$db->isProxy('1.2.3.4'), $db->lookup('1.2.3.4')['city']]));
        // Never checked without $follow.
        $db = new Database("$tmp/db.bin", $mode);
        $put('other.bin');
        usleep(1100000);
        show("$mode follow 0", outcome(fn() => [$city($db), $db->refresh(), $city($db)]));
    }
    $db->close();
    show('closed', outcome(fn() => $db->refresh()));
    unlink("$tmp/db.bin");
    rmdir($tmp);
}

echo "-- open_basedir, relative paths\n";
remove_new_areas();  // not possible under open_basedir
ini_set('open_basedir', $fixture('inner'));
chdir($fixture('inner'));
show('inside', outcome(fn() => (new Database('main.bin'))->metadata()['path']));
show('outside', outcome(fn() => new Database('../main.bin')));
show('outside, absolute', outcome(fn() => new Database($fixture('main.bin'))));
