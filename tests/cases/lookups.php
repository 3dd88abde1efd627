<?php
// The shared table of lookups (lookups.json beside this file) against
// Vorlaxen\Database, whichever class serves it (the module's, or the plain
// package's with the module absent), in every mode:
//   php lookups.php FIXTURE_DIR [TABLE]
// Prints one line per disagreement and a summary; exits 1 on any.

use Vorlaxen\Database;

$dir = $argv[1] ?? '';
$table = $argv[2] ?? __DIR__ . '/lookups.json';
if (!is_file("$dir/main.bin")) {
    fwrite(STDERR, "usage: php lookups.php FIXTURE_DIR [TABLE] (fixtures written by vorlaxen_php_fixtures)\n");
    exit(2);
}
$cases = json_decode(file_get_contents($table), true, 512, JSON_THROW_ON_ERROR)['cases'];

// What a call gave: its value, or the exception's class and message.
function outcome(callable $call): array
{
    try {
        return ['value' => $call()];
    } catch (Throwable $e) {
        return ['exception' => get_class($e), 'message' => $e->getMessage()];
    }
}

const ADDRESS_ERRORS = [
    'invalid_address' => 'is not an IP address',
    'ipv6_missing' => 'is an IPv6 address and the database holds no IPv6 ranges',
];

$failures = 0;
$checked = 0;
$fail = function (string $mode, array $case, string $what, $got) use (&$failures): void {
    ++$failures;
    echo "mode $mode: ", $case['fixture'], ' ', json_encode($case['address'] ?? null), ": $what: ",
        json_encode($got, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), "\n";
};

foreach ([Database::FILE_IO, Database::CACHE_MEMORY, Database::SHARED_MEMORY] as $mode) {
    $open = [];
    $addresses = [];
    foreach ($cases as $case) {
        $file = $case['fixture'];
        if (!array_key_exists($file, $open)) {
            $open[$file] = outcome(fn() => new Database("$dir/$file", $mode));
        }
        $db = $open[$file];
        ++$checked;
        if (isset($case['open_error'])) {
            if (($db['exception'] ?? '') !== 'Vorlaxen\InvalidDatabaseException' ||
                !str_contains($db['message'], $case['open_error'])) {
                $fail($mode, $case, 'opening should fail with "' . $case['open_error'] . '"', $db);
            }
            continue;
        }
        if (!isset($db['value'])) {
            $fail($mode, $case, 'cannot open', $db);
            continue;
        }
        $db = $db['value'];
        $address = $case['address'];
        $addresses[$file][] = $case;
        $lookup = outcome(fn() => $db->lookup($address));
        $isProxy = outcome(fn() => $db->isProxy($address));
        $network = method_exists($db, 'network') ? outcome(fn() => $db->network($address)) : null;
        if (isset($case['error'])) {
            $phrase = ADDRESS_ERRORS[$case['error']];
            foreach (['lookup' => $lookup, 'isProxy' => $isProxy, 'network' => $network] as $call => $got) {
                // The message names the text as the tools show it: "TEXT" PHRASE.
                if ($got !== null && (($got['exception'] ?? '') !== 'InvalidArgumentException' ||
                    !str_starts_with($got['message'], '"') || !str_ends_with($got['message'], "\" $phrase"))) {
                    $fail($mode, $case, "$call should refuse the address ($case[error])", $got);
                }
            }
            continue;
        }
        $expect = $case['expect'];
        if ($lookup !== ['value' => $expect]) {
            $fail($mode, $case, 'lookup ' . json_encode($expect, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), $lookup);
        }
        if ($isProxy !== ['value' => $expect['is_proxy'] ?? -1]) {
            $fail($mode, $case, 'isProxy', $isProxy);
        }
        if ($network !== null && $network !== ['value' => $expect === null ? null : ($case['network'] ?? $network['value'] ?? null)]) {
            $fail($mode, $case, 'network ' . json_encode($case['network'] ?? null, JSON_UNESCAPED_SLASHES), $network);
        }
    }
    // A batch answers each address as alone, an address refused as null.
    foreach ($addresses as $file => $list) {
        $db = $open[$file]['value'];
        $many = outcome(fn() => $db->lookupMany(array_column($list, 'address')));
        $want = array_map(fn($c) => $c['expect'] ?? null, $list);
        if ($many !== ['value' => $want]) {
            $fail($mode, ['fixture' => $file, 'address' => '(all)'], 'lookupMany', $many);
        }
    }
}
echo "lookups.json: ", count($cases), " cases in 3 modes, ", $checked - $failures, " of $checked agree\n";
exit($failures === 0 ? 0 : 1);
