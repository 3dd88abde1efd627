<?php
// Range tables with known answers, made the same way from a seed and a
// version wherever they are needed: the load test writes them as CSV for
// vorlaxen-build and computes from the same tables what each lookup must
// answer, through the functions and through the database object. Every field
// of every range carries the version, so an answer that mixes two database
// files shows. Version 2 stores fewer columns (a smaller database type), so
// an update also changes which fields there are.

// The fields in record order, as the object's lookup gives them; the
// functions' vorlaxen_get_all gives them without proxy_type.
const RECORD_FIELDS = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain',
                       'usage_type', 'asn', 'as', 'last_seen', 'threat'];
const FIELD_NAMES = ['country_short', 'country_long', 'region', 'city', 'isp', 'domain',
                     'usage_type', 'asn', 'as', 'last_seen', 'threat'];
// Proxy types by range; DCH and SES are data centres and search engines.
const PROXY_TYPES = ['VPN', 'TOR', 'DCH', 'PUB', 'WEB', 'SES', 'RES'];

final class RangeTables
{
    /** @var int[] first address of each IPv4 range, ascending; the first is 0 */
    public array $v4 = [];
    /** @var string[] first address of each IPv6 range as 16 bytes, ascending */
    public array $v6 = [];

    public function __construct(public int $seed, public int $version, int $ranges = 300)
    {
        $random = new Random\Randomizer(new Random\Engine\Mt19937($seed * 1000 + $version));
        $cuts = [0 => true];
        while (count($cuts) < $ranges) {
            $cuts[$random->getInt(1, 0xFFFFFFFF)] = true;
        }
        $this->v4 = array_keys($cuts);
        sort($this->v4);

        // Most IPv6 ranges lie in 2000::/3, where the lookups go; a few
        // cover the rest of the space.
        $cuts = [str_repeat("\0", 16) => true, "\x20" . str_repeat("\0", 15) => true,
                 "\x40" . str_repeat("\0", 15) => true];
        while (count($cuts) < $ranges) {
            $bytes = $random->getBytes(16);
            $bytes[0] = count($cuts) % 10 === 0 ? $bytes[0] : chr(0x20 | (ord($bytes[0]) & 0x1F));
            $cuts[$bytes] = true;
        }
        $this->v6 = array_map('strval', array_keys($cuts));
        sort($this->v6, SORT_STRING);
    }

    /** The fields each version stores, in record order. */
    public function columns(): array
    {
        return $this->version === 2 ? array_slice(RECORD_FIELDS, 0, 7) : RECORD_FIELDS;
    }

    /**
     * The twelve fields of range $i of a family (4 or 6) in record order.
     * One range in eleven has the country "-": not a proxy.
     */
    public function fields(int $family, int $i): array
    {
        $v = $this->version;
        $tag = "v$v.$family.$i";
        $none = $i % 11 === 5;
        return [
            'country_short' => $none ? '-' : chr(ord('A') + $v % 26) . chr(ord('A') + $i % 26),
            'country_long' => $none ? '-' : "country $tag",
            'region' => "region $tag",
            'city' => "city $tag",
            'isp' => "isp $tag",
            'proxy_type' => PROXY_TYPES[($i + $v) % count(PROXY_TYPES)],
            'domain' => "d$i.v$v.example",
            'usage_type' => "usage $tag",
            'asn' => (string)(64512 + $v * 1000 + $i),
            'as' => "as $tag",
            'last_seen' => (string)($v * 1000 + $i),
            'threat' => "threat $tag",
        ];
    }

    public function csv(): string
    {
        $columns = $this->columns();
        $row = fn(int $family, int $i) => implode(',', array_intersect_key($this->fields($family, $i), array_flip($columns)));
        $out = 'ip_from,ip_to,' . implode(',', $columns) . "\n";
        $n = count($this->v4);
        for ($i = 0; $i < $n; ++$i) {
            $last = $i + 1 < $n ? $this->v4[$i + 1] - 1 : 0xFFFFFFFF;
            $out .= long2ip($this->v4[$i]) . ',' . long2ip($last) . ',' . $row(4, $i) . "\n";
        }
        $n = count($this->v6);
        for ($i = 0; $i < $n; ++$i) {
            $last = $i + 1 < $n ? bytes_minus_one($this->v6[$i + 1]) : str_repeat("\xFF", 16);
            $out .= inet_ntop($this->v6[$i]) . ',' . inet_ntop($last) . ',' . $row(6, $i) . "\n";
        }
        return $out;
    }

    /** What vorlaxen_get_all must give for an address text. */
    public function expected(string $address): array
    {
        $fields = $this->fields(...$this->range_of($address));
        $stored = array_flip($this->columns());
        $all = [];
        foreach (FIELD_NAMES as $name) {
            $all[$name] = isset($stored[$name]) ? $fields[$name] : 'NOT SUPPORTED';
        }
        return $all;
    }

    /**
     * What Vorlaxen\Database::lookup must give for an address text: the
     * fields the version stores, in record order, then is_proxy.
     */
    public function record(string $address): array
    {
        $fields = $this->fields(...$this->range_of($address));
        $record = array_intersect_key($fields, array_flip($this->columns()));
        $record['is_proxy'] = $fields['country_short'] === '-' ? 0
            : (in_array($fields['proxy_type'], ['DCH', 'SES'], true) ? 2 : 1);
        return $record;
    }

    /** What an answer of answer.php must hold: the record for objects, the functions' fields otherwise. */
    public function answer(string $api, string $address): array
    {
        return $api === 'object' ? $this->record($address) : $this->expected($address);
    }

    /** [family, range index] of the range that answers for an address text. */
    public function range_of(string $address): array
    {
        $bytes = inet_pton($address);
        if (strlen($bytes) === 4) {
            return [4, last_not_above($this->v4, unpack('N', $bytes)[1])];
        }
        // IPv6 forms that carry an IPv4 address are answered from the IPv4 table.
        $ipv4 = null;
        if (substr($bytes, 0, 12) === str_repeat("\0", 10) . "\xFF\xFF") {
            $ipv4 = unpack('N', substr($bytes, 12))[1];
        } elseif (substr($bytes, 0, 2) === "\x20\x02") {
            $ipv4 = unpack('N', substr($bytes, 2, 4))[1];
        } elseif (substr($bytes, 0, 4) === "\x20\x01\x00\x00") {
            $ipv4 = ~unpack('N', substr($bytes, 12))[1] & 0xFFFFFFFF;
        }
        if ($ipv4 !== null) {
            return [4, last_not_above($this->v4, $ipv4)];
        }
        return [6, last_not_above($this->v6, $bytes)];
    }
}

/** Index of the last element of a sorted array that is not above $value. */
function last_not_above(array $sorted, int|string $value): int
{
    $lo = 0;
    $hi = count($sorted) - 1;
    while ($lo < $hi) {
        $mid = ($lo + $hi + 1) >> 1;
        if (is_int($value) ? $sorted[$mid] <= $value : strcmp($sorted[$mid], $value) <= 0) {
            $lo = $mid;
        } else {
            $hi = $mid - 1;
        }
    }
    return $lo;
}

function bytes_minus_one(string $bytes): string
{
    for ($i = strlen($bytes) - 1; $i >= 0; --$i) {
        $b = ord($bytes[$i]);
        $bytes[$i] = chr(($b - 1) & 0xFF);
        if ($b !== 0) {
            break;
        }
    }
    return $bytes;
}

/**
 * A random address text in one of the forms the load test asks: IPv4, IPv6 in
 * 2000::/3, or IPv6 that carries IPv4 (mapped, 6to4, Teredo).
 */
function random_address(Random\Randomizer $random): string
{
    $kind = $random->getInt(0, 19);
    $ipv4 = $random->getBytes(4);
    if ($kind < 9) {
        return inet_ntop($ipv4);
    }
    if ($kind === 9) {
        return '::ffff:' . inet_ntop($ipv4);
    }
    if ($kind === 10) {
        return inet_ntop("\x20\x02" . $ipv4 . $random->getBytes(10));
    }
    if ($kind === 11) {
        return inet_ntop("\x20\x01\x00\x00" . $random->getBytes(8) . ($ipv4 ^ "\xFF\xFF\xFF\xFF"));
    }
    do {
        $bytes = $random->getBytes(16);
        $bytes[0] = chr(0x20 | (ord($bytes[0]) & 0x1F));
    } while (substr($bytes, 0, 2) === "\x20\x02" || substr($bytes, 0, 4) === "\x20\x01\x00\x00");
    return inet_ntop($bytes);
}
