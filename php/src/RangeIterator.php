<?php

namespace Vorlaxen;

/**
 * Every range of one family of a Database, in order, as Database::ranges()
 * gives them: each step reads one range from the database's file, image or
 * area, never the whole table. It holds the database, which stays open
 * until closed; after close() every method throws.
 */
final class RangeIterator implements \Iterator
{
    /** @var \Closure(?int): ?array the database's reader of one range */
    private \Closure $read;
    private int $index = 0;
    // The range at $index once read (null past the last one), and whether read.
    private ?array $range = null;
    private bool $got = false;

    // Made by Database::ranges() alone.
    private function __construct(\Closure $read)
    {
        $this->read = $read;
    }

    public function current(): array
    {
        $this->fetch();
        return $this->range ?? [];
    }

    public function key(): int
    {
        ($this->read)(null);
        return $this->index;
    }

    public function next(): void
    {
        ($this->read)(null);
        ++$this->index;
        $this->got = false;
        $this->range = null;
    }

    public function rewind(): void
    {
        ($this->read)(null);
        $this->index = 0;
        $this->got = false;
        $this->range = null;
    }

    public function valid(): bool
    {
        $this->fetch();
        return $this->range !== null;
    }

    /** Reads the range at the index, once; checks that the database is open. */
    private function fetch(): void
    {
        if ($this->got) {
            ($this->read)(null);
            return;
        }
        $this->range = ($this->read)($this->index);
        $this->got = true;
    }
}
