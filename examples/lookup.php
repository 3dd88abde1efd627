<?php
// Looks up demo addresses in each of the three lookup modes and prints what
// the database holds for them: the proxy verdict (vorlaxen_is_proxy and
// vorlaxen_get_proxy_type), then the fields of vorlaxen_get_all; last, one
// lookup through the object API (Vorlaxen\Database).
//
//   php examples/lookup.php build/data/demo.bin [ADDRESS ...]
//
// Served by a web server, it reads the database named by the environment
// variable VORLAXEN_DATABASE (env[VORLAXEN_DATABASE] in a php-fpm pool) and
// the addresses from the query: lookup.php?ip[]=192.0.2.1&ip[]=2001:db8::1

$cli = PHP_SAPI === 'cli';
// Standard error on the command line; the page itself on a web server.
function complain(string $text): void
{
    if (PHP_SAPI === 'cli') {
        fwrite(STDERR, $text);
    } else {
        echo $text;
    }
}

if (!extension_loaded('vorlaxen')) {
    complain("the vorlaxen module is not loaded: run scripts/install-extension.sh\n");
    exit(1);
}
if ($cli && $argc < 2) {
    fwrite(STDERR, "usage: php {$argv[0]} DATABASE [ADDRESS ...]\n");
    exit(2);
}
if (!$cli) {
    header('Content-Type: text/plain; charset=utf-8');
}
$database = $cli ? $argv[1] : (string)getenv('VORLAXEN_DATABASE');
$asked = $cli ? array_slice($argv, 2) : array_filter((array)($_GET['ip'] ?? []), 'is_string');
$addresses = $asked ?: [
    '192.0.2.1',        // a VPN range
    '192.0.2.40',
    '192.0.2.110',      // a range the data lists as no proxy ("-")
    '198.51.100.130',
    '203.0.113.5',
    '2001:db8::1',
    '2001:db8:2::5',
    '2001:db8:8000::1',
    '::ffff:192.0.2.40', // an IPv4 address written as IPv6
    'not an address',
];

$modes = [
    'file I/O' => VORLAXEN_FILE_IO,
    'cache memory' => VORLAXEN_CACHE_MEMORY,
    'shared memory' => VORLAXEN_SHARED_MEMORY,
];
$columns = ['country_short', 'country_long', 'region', 'city', 'isp', 'domain',
            'usage_type', 'asn', 'as', 'last_seen', 'threat'];

$answers = [];
foreach ($modes as $name => $mode) {
    if ($cli && $mode === VORLAXEN_SHARED_MEMORY) {
        // The shared area is one per machine: start a fresh one from this
        // file. A page leaves it alone: it holds the site's database.
        vorlaxen_delete_shm();
    }
    if (!vorlaxen_open($database)) {
        // The module has printed that the open failed; the reason is here.
        complain(vorlaxen_last_error() . "\n");
        exit(1);
    }
    if (!vorlaxen_open_mem($mode)) {
        complain("$name could not be loaded (" . vorlaxen_last_error() . "); looking up from the file\n");
    }

    echo "== $name\n";
    echo str_pad('address', 20), str_pad('is_proxy', 10), str_pad('proxy_type', 12), implode(' | ', $columns), "\n";
    foreach ($addresses as $address) {
        // -1 unknown (no address, for one), 0 not a proxy, 1 a proxy,
        // 2 a data centre or search engine (proxy type DCH or SES).
        $isProxy = vorlaxen_is_proxy($address);
        $type = vorlaxen_get_proxy_type($address);
        $fields = vorlaxen_get_all($address);
        $answers[$name][$address] = [$isProxy, $type, $fields];
        echo str_pad($address, 20), str_pad(var_export($isProxy, true), 10), str_pad((string)$type, 11), ' ',
            $fields === false ? '(no range holds it)' : implode(' | ', $fields), "\n";
    }
    // The single-field getters read one column each.
    printf("vorlaxen_get_city('%s') = %s\n\n", $addresses[0], var_export(vorlaxen_get_city($addresses[0]), true));
    vorlaxen_close();
}
if ($cli) {
    vorlaxen_delete_shm();
}

// The object API: any number of databases open at once, each in its own
// mode, beside the functions' one; lookup() gives the fields the file's type
// stores, proxy_type among them, and is_proxy.
$address = $addresses[0];
echo "== new Vorlaxen\\Database(\$path, Vorlaxen\\Database::CACHE_MEMORY)->lookup('$address')\n";
try {
    $db = new Vorlaxen\Database($database, Vorlaxen\Database::CACHE_MEMORY);
    $record = $db->lookup($address);
    foreach ($record ?? ['(no range holds it)' => ''] as $key => $value) {
        echo str_pad($key, 16), $value, "\n";
    }
    echo "\n";
    // The object and the functions read the same file.
    [$isProxy, $type, $fields] = $answers['file I/O'][$address];
    $agrees = $record !== null && $record['is_proxy'] === $isProxy && ($record['proxy_type'] ?? $type) === $type
        && array_intersect_key($fields, $record) == array_diff_key($record, ['proxy_type' => 1, 'is_proxy' => 1]);
} catch (Vorlaxen\Exception | InvalidArgumentException $e) {
    complain($e->getMessage() . "\n");
    $agrees = false;
}

$same = count(array_unique(array_map('serialize', $answers))) === 1;
if (!$agrees) {
    echo "The object's record differs from the functions' answers!\n";
}
$same = $same && $agrees;
echo $same ? "All three lookup modes gave the same answers.\n" : "The lookup modes gave different answers!\n";
exit($same ? 0 : 1);
