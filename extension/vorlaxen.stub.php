<?php

/**
 * @generate-class-entries
 * @generate-legacy-arginfo 80200
 */

namespace {

// The lookups check for an open database before they look at their
// argument: without one they warn and give false whatever they were given.

function vorlaxen_open(string $file_path): bool {}

function vorlaxen_open_mem(int $method): bool {}

function vorlaxen_get_country_short(string $ip_address): string|false {}

function vorlaxen_get_country_long(string $ip_address): string|false {}

function vorlaxen_get_region(string $ip_address): string|false {}

function vorlaxen_get_city(string $ip_address): string|false {}

function vorlaxen_get_isp(string $ip_address): string|false {}

function vorlaxen_get_proxy_type(string $ip_address): string|false {}

function vorlaxen_get_domain(string $ip_address): string|false {}

function vorlaxen_get_usage_type(string $ip_address): string|false {}

function vorlaxen_get_asn(string $ip_address): string|false {}

function vorlaxen_get_as(string $ip_address): string|false {}

function vorlaxen_get_last_seen(string $ip_address): string|false {}

function vorlaxen_get_threat(string $ip_address): string|false {}

/** @return array<string, string>|false */
function vorlaxen_get_all(string $ip_address): array|false {}

/**
 * vorlaxen_get_all for each address, under the address's key: an array, or
 * false where no range holds the address. An element that is not a string
 * is answered as a text that is no address.
 * @return array<array-key, array<string, string>|false>|false
 */
function vorlaxen_get_all_many(array $ip_addresses): array|false {}

/**
 * One field for each address, under the address's key: what
 * vorlaxen_get_<field> gives for it ($field "is_proxy": vorlaxen_is_proxy),
 * and only that field is read. $field is one of the names of those
 * functions' suffixes; another is a ValueError.
 * @return array<array-key, string|int|false>|false
 */
function vorlaxen_get_many(array $ip_addresses, string $field): array|false {}

/** The proxy status: -1 unknown, 0 not a proxy, 1 a proxy, 2 a data centre or search engine. */
function vorlaxen_is_proxy(string $ip_address): int|false {}

/**
 * The network that holds the address, as Vorlaxen\Database::network gives it;
 * false also for a text that is no address and when no range holds it.
 * @return array{family: int, first: string, last: string, block: string}|false
 */
function vorlaxen_get_network(string $ip_address): array|false {}

/** @return array<string, string|int|bool>|false */
function vorlaxen_get_database_info(): array|false {}

function vorlaxen_last_error(): ?string {}

function vorlaxen_close(): void {}

function vorlaxen_delete_shm(): void {}
}

namespace Vorlaxen {
    /**
     * A database file, open until close() or until the object goes. Any
     * number may be open at once; they are independent of the functions'
     * database.
     * @not-serializable
     */
    final class Database
    {
        /** @var int */
        public const FILE_IO = 0;
        /** @var int */
        public const CACHE_MEMORY = 1;
        /** @var int */
        public const SHARED_MEMORY = 2;

        /** $follow: seconds between checks whether the path names a newer file (0: never). */
        public function __construct(string $path, int $mode = Database::FILE_IO, int $follow = 0) {}

        /** @return array<string, string|int>|null */
        public function lookup(string $ipAddress): ?array {}

        /**
         * lookup() for each address, under the address's key; null where no
         * range holds the address, and (instead of an exception) where the
         * element is no address, not a string, or IPv6 on an IPv4-only file.
         * With $field (one of the keys lookup() gives: "country_short", ...,
         * "is_proxy"; another is a ValueError) that one value alone, read
         * alone; null also where the type does not store the field.
         * @return array<array-key, array<string, string|int>|string|int|null>
         */
        public function lookupMany(array $ipAddresses, ?string $field = null): array {}

        public function isProxy(string $ipAddress): int {}

        /** @return array<string, string|int|bool> */
        public function metadata(): array {}

        public function close(): void {}

        /** Checks the path now; true when the object switched to a newer file. */
        public function refresh(): bool {}

        /** @return array{family: int, first: string, last: string, block: string}|null */
        public function network(string $ipAddress): ?array {}

        /** Every range of one family (4 or 6), read as the iteration goes. */
        public function ranges(int $family = 4): RangeIterator {}
    }

    /**
     * The ranges of one family of a Database, in order: keys 0, 1, 2, ...;
     * each value first, last and the fields as lookup() gives them.
     * @not-serializable
     */
    final class RangeIterator implements \Iterator
    {
        /** @return array<string, string|int> */
        public function current(): array {}

        public function key(): int {}

        public function next(): void {}

        public function rewind(): void {}

        public function valid(): bool {}
    }

    class Exception extends \RuntimeException
    {
    }

    final class InvalidDatabaseException extends Exception
    {
    }
}
