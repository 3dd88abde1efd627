<?php
// Looks up demo addresses in each of the three lookup modes and prints what
// the database holds for them.
//
//   php examples/lookup.php build/data/demo.bin [ADDRESS ...]

if (!extension_loaded('vorlaxen')) {
    fwrite(STDERR, "the vorlaxen module is not loaded: run scripts/install-extension.sh\n");
    exit(1);
}
if ($argc < 2) {
    fwrite(STDERR, "usage: php {$argv[0]} DATABASE [ADDRESS ...]\n");
    exit(2);
}
$database = $argv[1];
$addresses = array_slice($argv, 2) ?: [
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
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        // The shared area is one per machine: start a fresh one from this file.
        vorlaxen_delete_shm();
    }
    if (!vorlaxen_open($database)) {
        exit(1);  // the module has printed why
    }
    if (!vorlaxen_open_mem($mode)) {
        fwrite(STDERR, "$name could not be loaded; looking up from the file\n");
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
vorlaxen_delete_shm();

$same = count(array_unique(array_map('serialize', $answers))) === 1;
echo $same ? "All three lookup modes gave the same answers.\n" : "The lookup modes gave different answers!\n";
exit($same ? 0 : 1);
