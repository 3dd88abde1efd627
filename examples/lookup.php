<?php
// Looks up demo addresses in each of the three lookup modes and prints what
// the database holds for them.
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
        exit(1);  // the module has printed why
    }
    if (!vorlaxen_open_mem($mode)) {
        complain("$name could not be loaded; looking up from the file\n");
    }

    echo "== $name\n";
    echo str_pad('address', 20), implode(' | ', $columns), "\n";
    foreach ($addresses as $address) {
        $fields = vorlaxen_get_all($address);
        $answers[$name][$address] = $fields;
        echo str_pad($address, 20), $fields === false ? '(no range holds it)' : implode(' | ', $fields), "\n";
    }
    // The single-field getters read one column each.
    printf("vorlaxen_get_city('%s') = %s\n\n", $addresses[0], var_export(vorlaxen_get_city($addresses[0]), true));
    vorlaxen_close();
}
if ($cli) {
    vorlaxen_delete_shm();
}

$same = count(array_unique(array_map('serialize', $answers))) === 1;
echo $same ? "All three lookup modes gave the same answers.\n" : "The lookup modes gave different answers!\n";
exit($same ? 0 : 1);
