<?php
// Lookups per second of the plain-PHP Vorlaxen\Database beside the module's
// class and the peer's module (MaxMind\Db\Reader of php8.2-maxminddb on the
// MMDB twin of the same data), with opcache off and on (and its JIT).
//
// One measurement, in a process of its own:
//   php plain.php one WHO DATABASE ADDRESSES MODE CALL
// WHO: module or plain (Vorlaxen\Database on DATABASE in MODE 0 or 1; plain
// needs the package's autoloader prepended) or peer (MaxMind\Db\Reader on the
// MMDB file DATABASE); CALL: lookup (every field) or isProxy (the country
// alone; the peer's get gives every field either way). One object, every
// address looked up in turn. Prints one JSON object: ns per call, calls.
//
// All of them, alternated over rounds, with the ratios:
//   php plain.php --php=PHP --module=vorlaxen.so --autoload=vendor/autoload.php
//       --real-db=FILE --mmdb=FILE --addresses=FILE [--rounds=3]
// Prints one JSON object: for each run the median ns per call of its rounds,
// and the plain reader's ratios to the peer's module and to this module.
if (($argv[1] ?? '') === 'one') {
    [, , $who, $database, $addresses_file, $mode, $call] = $argv;
    $addresses = file($addresses_file, FILE_IGNORE_NEW_LINES);
    if ($who === 'peer') {
        $reader = new MaxMind\Db\Reader($database);
        $get = fn(string $a) => $reader->get($a);
    } else {
        if (($who === 'plain') === (new ReflectionClass(Vorlaxen\Database::class))->isInternal()) {
            fwrite(STDERR, "$who: the wrong Vorlaxen\\Database is loaded\n");
            exit(1);
        }
        $db = new Vorlaxen\Database($database, (int)$mode);
        $get = $call === 'isProxy' ? fn(string $a) => $db->isProxy($a) : fn(string $a) => $db->lookup($a);
    }
    foreach (array_slice($addresses, 0, 1000) as $a) {
        $get($a);  // warm-up
    }
    $start = hrtime(true);
    foreach ($addresses as $a) {
        $get($a);
    }
    $ns = (hrtime(true) - $start) / count($addresses);
    echo json_encode(['ns' => $ns, 'calls' => count($addresses)]), "\n";
    exit(0);
}

$o = getopt('', ['php:', 'module:', 'autoload:', 'real-db:', 'mmdb:', 'addresses:', 'rounds::']);
foreach (['php', 'module', 'autoload', 'real-db', 'mmdb', 'addresses'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
$rounds = (int)($o['rounds'] ?? 3);
$self = __FILE__;
$opcache = [
    'opcache off' => ['-d', 'opcache.enable_cli=0'],
    'opcache on' => ['-d', 'zend_extension=opcache', '-d', 'opcache.enable_cli=1', '-d', 'opcache.jit=off'],
    'opcache JIT' => ['-d', 'zend_extension=opcache', '-d', 'opcache.enable_cli=1', '-d', 'opcache.jit=tracing',
                      '-d', 'opcache.jit_buffer_size=64M'],
];
$runs = [];
foreach ($opcache as $oc => $flags) {
    $php = array_merge([$o['php'], '-n'], $flags);
    $runs["$oc|peer|get"] = array_merge($php, ['-d', 'extension=maxminddb', $self, 'one', 'peer', $o['mmdb'], $o['addresses'], '0', 'get']);
    foreach (['lookup', 'isProxy'] as $call) {
        foreach (['file_io' => 0, 'cache_memory' => 1] as $mode => $n) {
            $runs["$oc|module $mode|$call"] = array_merge($php, ['-d', 'extension=' . $o['module'], $self, 'one', 'module',
                $o['real-db'], $o['addresses'], (string)$n, $call]);
            $runs["$oc|plain $mode|$call"] = array_merge($php, ['-d', 'auto_prepend_file=' . $o['autoload'], $self, 'one',
                'plain', $o['real-db'], $o['addresses'], (string)$n, $call]);
        }
    }
}

require __DIR__ . '/runs.inc';

$ns = [];
for ($r = 1; $r <= $rounds; ++$r) {
    foreach ($runs as $name => $command) {
        $result = run($command);
        if ($result === null) {
            exit(1);
        }
        $ns[$name][] = $result['ns'];
    }
}
$report = [];
foreach ($ns as $name => $series) {
    [$oc, $who, $call] = explode('|', $name);
    $report[$oc][$call][$who] = round(median($series), 1);
}
foreach ($report as $oc => $calls) {
    $peer = $calls['get']['peer'];
    foreach (['lookup', 'isProxy'] as $call) {
        foreach (['file_io', 'cache_memory'] as $mode) {
            $plain = $calls[$call]["plain $mode"];
            $report[$oc]['ratios']["plain $mode $call / peer module"] = round($plain / $peer, 2);
            $report[$oc]['ratios']["plain $mode $call / module $mode"] = round($plain / $calls[$call]["module $mode"], 2);
        }
    }
}
echo json_encode($report, JSON_PRETTY_PRINT), "\n";
