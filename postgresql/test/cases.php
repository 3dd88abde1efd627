<?php
// The table of lookups every binding answers alike, through SQL: each case in
// each mode (file, cache, shared), with the address as text and, where
// PostgreSQL reads the text as an inet value, as inet too.
//   php cases.php CASES.json FIXTURES_DIR PSQL
// psql reaches the server through PGHOST, PGPORT, PGUSER and PGDATABASE; the
// extension must be created in that database.
[$self, $casesFile, $fixtures, $psql] = $argv + [null, null, null, null];
if ($psql === null) {
    fwrite(STDERR, "usage: php cases.php CASES.json FIXTURES_DIR PSQL\n");
    exit(2);
}
$cases = json_decode(file_get_contents($casesFile), true, 64, JSON_THROW_ON_ERROR)['cases'];

function literal(string $text): string
{
    return "'" . str_replace("'", "''", $text) . "'";
}

// One SQL function runs a case and answers in JSON: the record without the
// fields the type does not store, the network, or the error's SQLSTATE and
// message.
$sql = <<<'SQL'
SET client_min_messages = warning;
CREATE FUNCTION pg_temp.run_case(path text, address text, as_inet boolean) RETURNS jsonb LANGUAGE plpgsql AS $$
DECLARE
    value inet;
    answer jsonb;
    state text;
    message text;
BEGIN
    PERFORM set_config('vorlaxen.database', path, false);
    IF as_inet THEN
        BEGIN
            value := address::inet;
        EXCEPTION WHEN OTHERS THEN
            RETURN jsonb_build_object('skipped', 'not an inet value');
        END;
        answer := jsonb_build_object('expect', jsonb_strip_nulls(to_jsonb(vorlaxen_lookup(value))),
                                     'network', to_jsonb(vorlaxen_network(value)));
    ELSE
        answer := jsonb_build_object('expect', jsonb_strip_nulls(to_jsonb(vorlaxen_lookup(address))),
                                     'network', to_jsonb(vorlaxen_network(address)));
    END IF;
    RETURN answer;
EXCEPTION WHEN OTHERS THEN
    GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, message = MESSAGE_TEXT;
    RETURN jsonb_build_object('state', state, 'message', message);
END $$;

SQL;
$skipped = 0;
$runs = [];
foreach (['file', 'cache', 'shared'] as $mode) {
    $sql .= "SET vorlaxen.mode = $mode;\n";
    foreach ($cases as $i => $case) {
        $address = $case['address'] ?? '1.2.3.4';
        // SQL text holds no NUL byte: such a text never reaches the extension.
        if (strpos($address, "\0") !== false) {
            $skipped++;
            continue;
        }
        foreach ([false, true] as $asInet) {
            if ($asInet && ($case['error'] ?? '') === 'invalid_address') {
                continue;  // PostgreSQL's inet input decides what an inet value is
            }
            $runs[] = [$mode, $i, $asInet];
            $sql .= sprintf("SELECT pg_temp.run_case(%s, %s, %s);\n", literal("$fixtures/{$case['fixture']}"),
                literal($address), $asInet ? 'true' : 'false');
        }
    }
}
$input = tempnam(sys_get_temp_dir(), 'cases');
file_put_contents($input, $sql);
exec(sprintf('%s -X -q -A -t -v ON_ERROR_STOP=1 -f %s 2>&1', escapeshellarg($psql), escapeshellarg($input)), $lines,
    $status);
unlink($input);
if ($status !== 0 || count($lines) !== count($runs)) {
    fwrite(STDERR, "cases: psql failed ($status), " . count($lines) . " answers for " . count($runs) . " runs\n");
    fwrite(STDERR, implode("\n", array_slice($lines, 0, 20)) . "\n");
    exit(1);
}

// Addresses compared as bytes, so that both ways of writing IPv6 agree.
function same_address(?string $a, ?string $b): bool
{
    if ($a === null || $b === null) {
        return $a === $b;
    }
    [$a, $aBits] = explode('/', $a) + [1 => ''];
    [$b, $bBits] = explode('/', $b) + [1 => ''];
    return inet_pton($a) === inet_pton($b) && $aBits === $bBits;
}

function mismatch(array $case, array $got, bool $asInet): ?string
{
    if (isset($got['skipped'])) {
        return null;
    }
    if (isset($case['open_error'])) {
        $ok = isset($got['message']) && str_contains($got['message'], $case['open_error']) &&
            in_array($got['state'], ['XX001', '58P01', '42501', '42809', '55000'], true);
        return $ok ? null : 'expected the open error "' . $case['open_error'] . '"';
    }
    if (isset($case['error'])) {
        $state = ['invalid_address' => '22P02', 'ipv6_missing' => '22023'][$case['error']];
        return ($got['state'] ?? null) === $state ? null : "expected SQLSTATE $state ({$case['error']})";
    }
    if (isset($got['state'])) {
        return 'unexpected error';
    }
    $want = $case['expect'];
    $have = $got['expect'];
    if (is_array($want) && is_array($have)) {
        ksort($want);
        ksort($have);
    }
    if ($want !== $have) {
        return 'another record';
    }
    if (array_key_exists('network', $case)) {
        $want = $case['network'];
        $have = $got['network'];
        if ($want === null || $have === null) {
            return $want === $have ? null : 'another network';
        }
        if ($want['family'] !== $have['family'] || !same_address($want['first'], $have['first']) ||
            !same_address($want['last'], $have['last']) || !same_address($want['block'], $have['block'])) {
            return 'another network';
        }
    }
    return null;
}

$failed = 0;
$passed = 0;
$inetSkipped = 0;
foreach ($runs as $n => [$mode, $i, $asInet]) {
    $got = json_decode($lines[$n], true, 64, JSON_THROW_ON_ERROR);
    if (isset($got['skipped'])) {
        $inetSkipped++;
        continue;
    }
    $why = mismatch($cases[$i], $got, $asInet);
    if ($why === null) {
        $passed++;
        continue;
    }
    $failed++;
    if ($failed <= 20) {
        fprintf(STDERR, "cases: case %d (%s, %s, %s): %s\n  case: %s\n  got:  %s\n", $i, $cases[$i]['fixture'],
            $mode, $asInet ? 'inet' : 'text', $why, json_encode($cases[$i]), $lines[$n]);
    }
}
printf("postgresql: shared cases: %d runs passed, %d failed (%d cases in 3 modes; %d texts with a NUL byte, which SQL text cannot hold, and %d texts that are no inet value left out)\n",
    $passed, $failed, count($cases), $skipped / 3, $inetSkipped / 3);
exit($failed === 0 && $passed > 0 ? 0 : 1);
