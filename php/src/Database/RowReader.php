<?php

namespace Vorlaxen\Database;

/**
 * A row's fields, read from the database's bytes and decoded: the stored
 * strings of the type's columns, and the proxy status from the country and
 * the proxy type.
 *
 * @internal
 */
final class RowReader
{
    // Strings of a row closer together than this are read in one call.
    private const STRING_SPAN = 4096;
    // A string, and the three bytes more of a country's long name.
    private const STRING_READ = 259;
    private const U32 = 0xFFFFFFFF;

    // Column of each stored text field by database type 0 to 10 (0: not
    // stored), in the order lookup() gives them. The country's long name
    // shares the country column and starts three bytes after its offset.
    public const COLUMNS = [
        'country_short' => [0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3],
        'country_long' => [0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3],
        'region' => [0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4],
        'city' => [0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5],
        'isp' => [0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6],
        'proxy_type' => [0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2],
        'domain' => [0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7],
        'usage_type' => [0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8],
        'asn' => [0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9],
        'as' => [0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10],
        'last_seen' => [0, 0, 0, 0, 0, 0, 0, 0, 11, 11, 11],
        'threat' => [0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12],
    ];

    /** @var array<string, int> stored field => column, in lookup() order */
    private array $stored = [];
    private int $countryColumn = 0;
    private int $proxyTypeColumn = 0;

    public function __construct(private Source $source)
    {
        foreach (self::COLUMNS as $key => $byType) {
            if ($byType[$source->type] !== 0) {
                $this->stored[$key] = $byType[$source->type];
            }
        }
        $this->countryColumn = self::COLUMNS['country_short'][$source->type];
        $this->proxyTypeColumn = self::COLUMNS['proxy_type'][$source->type];
    }

    /** The number of columns of a database type (0 to 10). */
    public static function columnCount(int $type): int
    {
        $columns = 1;
        foreach (self::COLUMNS as $byType) {
            $columns = max($columns, $byType[$type]);
        }
        return $columns;
    }

    /** One field (a key of lookup()) of the row whose columns start at $position, read alone; null where not stored. */
    public function field(int $position, string $field): string|int|null
    {
        if ($field === 'is_proxy') {
            return $this->read($position, false)['is_proxy'];
        }
        $column = $this->stored[$field] ?? 0;
        if ($column === 0) {
            return null;
        }
        $offset = $this->source->u32($position + 4 * ($column - 1));
        if ($field === 'country_long') {
            $offset = ($offset + 3) & self::U32;
        }
        $text = $this->texts([$field => $offset])[$field];
        // A stored string ends at a zero byte within it.
        $nul = strpos($text, "\0");
        return $nul === false ? $text : substr($text, 0, $nul);
    }

    /**
     * Whether some row's proxy type is other than "-": without, the proxy
     * status follows the country alone. Reads the proxy-type column in
     * blocks until a row names a type, each string once.
     */
    public function proxyData(): bool
    {
        if ($this->proxyTypeColumn === 0) {
            return false;
        }
        $s = $this->source;
        $families = [[$s->v4Base, $s->v4Count, $s->columns * 4, 0],
                     [$s->v6Base, $s->v6Count, $s->columns * 4 + 12, 12]];
        foreach ($families as [$base, $count, $width, $shift]) {
            if ($count === 0 || $base === 0 || $width === 0) {
                continue;
            }
            $at = $shift + ($this->proxyTypeColumn - 1) * 4;
            $dashes = [];
            for ($first = 0; $first < $count; $first += 4096) {
                $rows = min(4096, $count - $first);
                $block = $s->fetch($base - 1 + $first * $width, $rows * $width);
                $got = strlen($block);
                for ($r = 0; $r < $rows; ++$r) {
                    $o = $r * $width + $at;
                    $offset = $o + 4 <= $got ? unpack('V', $block, $o)[1] : 0;
                    if (isset($dashes[$offset])) {
                        continue;
                    }
                    $length = $s->fetch($offset, 1);
                    if ($length !== '' && $length !== "\0") {
                        $text = $s->fetch($offset + 1, ord($length));
                        if (strlen($text) === ord($length) && $text !== '-') {
                            return true;
                        }
                    }
                    if (count($dashes) < 64) {
                        $dashes[$offset] = true;
                    }
                }
            }
        }
        return false;
    }

    /**
     * The answer of the row whose columns start at $position: every stored
     * field then the proxy status ($all), or the proxy status alone.
     * @return array<string, string|int>
     */
    public function read(int $position, bool $all): array
    {
        $wanted = $all ? $this->stored : [];
        if (!$all && $this->countryColumn !== 0) {
            $wanted['country_short'] = $this->countryColumn;
            if ($this->proxyTypeColumn !== 0) {
                $wanted['proxy_type'] = $this->proxyTypeColumn;
            }
        }
        if ($wanted === []) {
            return ['is_proxy' => -1];
        }
        // The row's columns, in one unpack where the window holds them.
        $s = $this->source;
        $off = ($position - 1) & self::U32;
        $i = $off - $s->winStart;
        $n = $s->columns;
        $values = null;
        if ($i >= 0 && $i + 4 * $n <= $s->winGot && $off + 4 * $n <= Source::MAX_OFFSET + 1) {
            $values = unpack("V$n", $s->win, $i);
        }
        $offsets = [];
        foreach ($wanted as $key => $column) {
            $offset = $values !== null ? $values[$column] : $s->u32($position + 4 * ($column - 1));
            $offsets[$key] = $key === 'country_long' ? ($offset + 3) & self::U32 : $offset;
        }
        $texts = $this->texts($offsets);
        $status = -1;
        if ($this->countryColumn !== 0) {
            $status = 0;
            if ($texts['country_short'] !== '-') {
                $status = 1;
                if ($this->proxyTypeColumn !== 0 && ($texts['proxy_type'] === 'DCH' || $texts['proxy_type'] === 'SES')) {
                    $status = 2;
                }
            }
        }
        if (!$all) {
            return ['is_proxy' => $status];
        }
        // A stored string ends at a zero byte within it.
        foreach ($texts as $key => $text) {
            $nul = strpos($text, "\0");
            if ($nul !== false) {
                $texts[$key] = substr($text, 0, $nul);
            }
        }
        $texts['is_proxy'] = $status;
        return $texts;
    }

    /**
     * The strings at these offsets, by key, as stored: a length byte and that
     * many bytes; empty when missing, of length 0 or not there whole.
     * @param array<string, int> $offsets
     * @return array<string, string>
     */
    private function texts(array $offsets): array
    {
        $texts = [];
        $s = $this->source;
        if ($s->file === null && $s->area === null) {
            $data = $s->win;
            $size = $s->size;
            foreach ($offsets as $key => $off) {
                if ($off >= $size) {
                    $texts[$key] = '';
                    continue;
                }
                $n = ord($data[$off]);
                $texts[$key] = $n === 0 || $size - $off - 1 < $n ? '' : substr($data, $off + 1, $n);
            }
            return $texts;
        }
        // Reads of the strings that lie close together, one call each.
        $sorted = $offsets;
        asort($sorted);
        $reads = [];
        $group = null;
        foreach ($sorted as $off) {
            if ($off >= $this->source->size) {
                continue;
            }
            if ($group !== null && $off + self::STRING_READ - $group[0] <= self::STRING_SPAN) {
                $group[1] = $off + self::STRING_READ;
            } else {
                if ($group !== null) {
                    $reads[] = $group;
                }
                $group = [$off, $off + self::STRING_READ];
            }
        }
        if ($group !== null) {
            $reads[] = $group;
        }
        $read = [];
        foreach ($reads as [$start, $end]) {
            $read[] = [$start, $end - $start, $this->source->fetch($start, $end - $start)];
        }
        foreach ($offsets as $key => $off) {
            $text = '';
            if ($off < $this->source->size) {
                foreach ($read as [$start, $asked, $bytes]) {
                    $at = $off - $start;
                    if ($at >= 0 && $at < $asked) {
                        $n = ord($bytes[$at] ?? "\0");
                        if ($at + 1 + $n > $asked) {
                            $bytes = $this->source->fetch($off, 256);
                            $at = 0;
                        }
                        $text = $n === 0 || strlen($bytes) - $at - 1 < $n ? '' : substr($bytes, $at + 1, $n);
                        break;
                    }
                }
            }
            $texts[$key] = $text;
        }
        return $texts;
    }
}
