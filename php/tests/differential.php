<?php
// Writes, for every fixture, every damaged variant of main.bin (the phpt
// suite's damaged.inc, the fixture writer's damaged files) and seeded random
// corruptions of the rows, indexes and strings of two fixtures, in each mode:
// what the constructor gives, and for each of a seeded set of address texts
// (fixed edges, random IPv4 and IPv6 addresses, the IPv6 forms that carry an
// IPv4 address, mutated texts) what lookup() and isProxy() give, and what
// lookupMany() gives for each field over the first of them. Run once with
// the module and once with the plain-PHP classes; the two outputs must be the
// same byte for byte.
//   php differential.php FIXTURE_DIR WORK_DIR OUTPUT [SEED [ADDRESSES]]
// WORK_DIR receives the variants (each a file of its own).

use Vorlaxen\Database;

[, $dir, $work, $output] = $argv + [null, null, null, null];
$work = $work === null ? null : realpath($work);
$seed = (int)($argv[4] ?? 20261227);
$count = (int)($argv[5] ?? 150);
if (!is_file("$dir/main.bin") || !is_dir($work) || $output === null) {
    fwrite(STDERR, "usage: php differential.php FIXTURE_DIR WORK_DIR OUTPUT [SEED [ADDRESSES]]\n");
    exit(2);
}
require __DIR__ . '/../../extension/tests/damaged/damaged.inc';
require __DIR__ . '/areas.inc';

mt_srand($seed);
$bytes = fn(int $n): string => implode('', array_map(fn() => chr(mt_rand(0, 255)), range(1, $n)));
$ipv4 = fn(): string => long2ip(mt_rand(0, 0xFFFFFFFF));
$ipv6 = fn(string $prefix = ''): string => inet_ntop($prefix . $bytes(16 - strlen($prefix)));

$addresses = ['0.0.0.0', '255.255.255.255', '255.255.255.254', '::', '::1', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff',
    'ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe', '1.2.3.4', '1.2.4.9', '198.51.100.77', '2001:db8::1', '2001:db8:1::5'];
for ($i = 0; $i < $count; ++$i) {
    $addresses[] = $ipv4();
    $addresses[] = $ipv6();
    $addresses[] = long2ip(0x01020000 | mt_rand(0, 0xFFFF));
    $addresses[] = $ipv6("\x20\x01\x0d\xb8" . chr(mt_rand(0, 3)));
    $addresses[] = match (mt_rand(0, 3)) {
        0 => '::ffff:' . $ipv4(),
        1 => $ipv6("\x20\x02"),
        2 => $ipv6("\x20\x01\0\0"),
        3 => '::' . $ipv4(),
    };
    // Texts near addresses: a character changed, added or removed.
    $text = $addresses[array_rand($addresses)];
    $at = mt_rand(0, strlen($text));
    $addresses[] = match (mt_rand(0, 2)) {
        0 => substr($text, 0, $at) . ':.0aF9 g'[mt_rand(0, 7)] . substr($text, $at + 1),
        1 => substr($text, 0, $at) . '0:.'[mt_rand(0, 2)] . substr($text, $at),
        2 => substr($text, 0, $at) . substr($text, $at + 1),
    };
}

// The first addresses (the edges, then some of each kind), for lookupMany()
// with each field.
$batch = array_slice($addresses, 0, 48);
$fields = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain', 'usage_type', 'asn', 'as',
    'last_seen', 'threat', 'is_proxy'];

// name => bytes of each file to look up in.
function variants(string $dir, callable $bytes): Generator
{
    foreach (array_merge(glob("$dir/*.bin"), glob("$dir/damaged/*.bin")) as $path) {
        yield substr($path, strlen($dir) + 1) => file_get_contents($path);
    }
    yield from damaged_variants(file_get_contents("$dir/main.bin"));
    foreach (['main.bin', 'type3.bin', 'main-noindex.bin'] as $file) {
        $db = file_get_contents("$dir/$file");
        $regions = regions($db);
        for ($k = 0; $k < 12; ++$k) {
            $damaged = $db;
            // Runs of random bytes in the tables and the index.
            foreach (array_rand($regions, min(2, count($regions))) as $name) {
                [$start, $end] = $regions[$name];
                for ($n = mt_rand(1, 8); $n > 0; --$n) {
                    $len = mt_rand(1, 16);
                    $at = mt_rand($start, max($start, min($end, strlen($db)) - $len));
                    $damaged = substr_replace($damaged, $bytes($len), $at, $len);
                }
            }
            // A string's length byte made long, near the end of the file.
            $at = mt_rand(max(HEADER_SIZE, strlen($db) - 600), strlen($db) - 1);
            $damaged = substr_replace($damaged, chr(mt_rand(200, 255)), $at, 1);
            yield "$file random $k" => $damaged;
        }
    }
}

function outcome(callable $call): string
{
    ob_start();
    try {
        $result = json_encode($call(), JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    } catch (Throwable $e) {
        $result = get_class($e) . ': ' . $e->getMessage();
    }
    $printed = ob_get_clean();
    return $result . ($printed === '' ? '' : ' (printed: ' . json_encode($printed) . ')');
}

$out = fopen($output, 'w');
$files = 0;
$lookups = 0;
foreach (variants($dir, $bytes) as $name => $db) {
    $path = sprintf('%s/%04d.bin', $work, $files++);
    file_put_contents($path, $db);
    foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
        $opened = null;
        $result = outcome(function () use ($path, $mode, &$opened) {
            $opened = new Database($path, $mode);
            return 'opened';
        });
        fwrite($out, "$name | mode $mode | " . str_replace($work . '/', '', $result) . "\n");
        if ($opened === null) {
            continue;
        }
        foreach ($addresses as $address) {
            fwrite($out, json_encode($address, JSON_INVALID_UTF8_SUBSTITUTE) . ' ' .
                outcome(fn() => [$opened->lookup($address), $opened->isProxy($address)]) . "\n");
            ++$lookups;
        }
        // One field for many addresses: the batch reads that field alone.
        foreach ($fields as $field) {
            fwrite($out, "$field " . outcome(fn() => $opened->lookupMany($batch, $field)) . "\n");
        }
    }
}
fclose($out);
printf("differential: %d files, %d address texts, %d lookups and isProxy calls each\n", $files, count($addresses), $lookups);
