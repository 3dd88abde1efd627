<?php

declare(strict_types=1);

namespace Vorlaxen;

/**
 * The address of the client a request came from, behind reverse proxies the
 * site names.
 *
 * REMOTE_ADDR is the peer the server talked to. Only when that peer is one
 * of the trusted proxies is the forwarding header read, and then from its
 * right end: each hop that is a trusted proxy is skipped, and the first one
 * that is not is the client. Everything left of it was written by the client
 * (or by proxies the site does not run) and is never believed. A hop that is
 * no address ends the walk at the proxy that forwarded it.
 *
 * The header is the one the site's proxies set: X-Forwarded-For (nginx,
 * HAProxy and most load balancers) or Forwarded (RFC 7239, its for=
 * parameters). Only one is read, since a proxy passes the other one on as the
 * client sent it.
 *
 * Plain PHP, with or without the vorlaxen module loaded.
 */
final class ClientAddress
{
    public const X_FORWARDED_FOR = 'X-Forwarded-For';
    public const FORWARDED = 'Forwarded';

    /** @var list<array{string, int}> network bytes and prefix length */
    private array $trusted = [];

    /**
     * @param list<string> $trustedProxies addresses and CIDR blocks
     *        ("10.0.0.0/8", "2001:db8::/32", "127.0.0.1", "::1")
     * @param string $header self::X_FORWARDED_FOR or self::FORWARDED
     * @throws \ValueError for an entry that is no address or block, or another header
     */
    public function __construct(array $trustedProxies = [], private string $header = self::X_FORWARDED_FOR)
    {
        if ($header !== self::X_FORWARDED_FOR && $header !== self::FORWARDED) {
            throw new \ValueError('the header must be ClientAddress::X_FORWARDED_FOR or ClientAddress::FORWARDED');
        }
        foreach ($trustedProxies as $entry) {
            if (!is_string($entry)) {
                throw new \ValueError('a trusted proxy must be an address or a CIDR block, as a string');
            }
            $this->trusted[] = self::block($entry);
        }
    }

    /**
     * The client's address for a request: the peer's address (REMOTE_ADDR) and
     * the forwarding header's value as the request has it (null: none).
     * Returns null when the peer's address is no address.
     */
    public function resolve(string $remoteAddr, ?string $headerValue): ?string
    {
        $peer = self::address($remoteAddr);
        if ($peer === null) {
            return null;
        }
        if ($headerValue === null || !$this->isTrusted($peer)) {
            return inet_ntop($peer);
        }
        $hops = $this->header === self::FORWARDED ? self::forwardedHops($headerValue) : explode(',', $headerValue);
        $client = $peer;
        for ($i = count($hops) - 1; $i >= 0; --$i) {
            $hop = self::address(self::hostOf(trim($hops[$i])));
            if ($hop === null) {
                break;  // the proxy that forwarded it is the last one known
            }
            $client = $hop;
            if (!$this->isTrusted($hop)) {
                break;
            }
        }
        return inet_ntop($client);
    }

    /**
     * The client's address from PHP's server variables ($_SERVER):
     * REMOTE_ADDR, and HTTP_X_FORWARDED_FOR or HTTP_FORWARDED.
     * @param array<string, mixed> $server
     */
    public function fromServer(array $server): ?string
    {
        $remote = $server['REMOTE_ADDR'] ?? null;
        if (!is_string($remote)) {
            return null;
        }
        $key = $this->header === self::FORWARDED ? 'HTTP_FORWARDED' : 'HTTP_X_FORWARDED_FOR';
        $value = $server[$key] ?? null;
        return $this->resolve($remote, is_string($value) ? $value : null);
    }

    /** The header this resolver reads. */
    public function header(): string
    {
        return $this->header;
    }

    /** Whether an address (network bytes) lies in a trusted block. */
    private function isTrusted(string $address): bool
    {
        foreach ($this->trusted as [$network, $bits]) {
            if (strlen($network) === strlen($address) && self::prefixMatches($network, $address, $bits)) {
                return true;
            }
        }
        return false;
    }

    private static function prefixMatches(string $network, string $address, int $bits): bool
    {
        $bytes = intdiv($bits, 8);
        if (strncmp($network, $address, $bytes) !== 0) {
            return false;
        }
        $rest = $bits % 8;
        if ($rest === 0) {
            return true;
        }
        $mask = (0xFF << (8 - $rest)) & 0xFF;
        return (ord($network[$bytes]) & $mask) === (ord($address[$bytes]) & $mask);
    }

    /**
     * An address or CIDR block as network bytes and prefix length; an
     * IPv4-mapped IPv6 address is its IPv4 address.
     * @return array{string, int}
     */
    private static function block(string $entry): array
    {
        $parts = explode('/', trim($entry), 2);
        $address = self::address($parts[0], false);
        if ($address === null) {
            throw new \ValueError("not an address or a CIDR block: \"$entry\"");
        }
        $max = strlen($address) * 8;
        $bits = $max;
        if (count($parts) === 2) {
            if (!preg_match('/^\d{1,3}$/', $parts[1]) || (int)$parts[1] > $max) {
                throw new \ValueError("not an address or a CIDR block: \"$entry\"");
            }
            $bits = (int)$parts[1];
        }
        // Peers and hops in ::ffff:0:0/96 are compared as IPv4: so is a block there.
        $mapped = self::address($parts[0]);
        if (strlen($mapped) === 4 && strlen($address) === 16 && $bits >= 96) {
            return [$mapped, $bits - 96];
        }
        return [$address, $bits];
    }

    /** Network bytes of an address text; null when it is none. */
    private static function address(string $text, bool $mapped = true): ?string
    {
        if ($text === '' || strlen($text) > 45) {
            return null;
        }
        $bytes = @inet_pton($text);
        if ($bytes === false) {
            return null;
        }
        // A dual-stack socket gives IPv4 peers as ::ffff:a.b.c.d.
        if ($mapped && strlen($bytes) === 16 && strncmp($bytes, str_repeat("\0", 10) . "\xff\xff", 12) === 0) {
            return substr($bytes, 12);
        }
        return $bytes;
    }

    /** A hop without its port, brackets or quotes: "[2001:db8::1]:443" -> "2001:db8::1". */
    private static function hostOf(string $hop): string
    {
        if (strlen($hop) >= 2 && $hop[0] === '"' && $hop[-1] === '"') {
            $hop = stripcslashes(substr($hop, 1, -1));
        }
        if ($hop !== '' && $hop[0] === '[') {
            $end = strpos($hop, ']');
            return $end === false ? '' : substr($hop, 1, $end - 1);
        }
        // IPv4 with a port; an IPv6 address has more than one colon.
        if (substr_count($hop, ':') === 1) {
            return substr($hop, 0, strpos($hop, ':'));
        }
        return $hop;
    }

    /**
     * The for= values of a Forwarded header, in order: one per forwarded
     * element (elements are separated by commas, parameters by semicolons;
     * empty elements are ignored). An element without for= counts as a hop
     * that is no address.
     * @return list<string>
     */
    private static function forwardedHops(string $value): array
    {
        $hops = [];
        foreach (self::splitFromRight($value, ',') as $element) {
            if (trim($element) === '') {
                continue;
            }
            $for = '';
            foreach (self::splitFromRight($element, ';') as $pair) {
                $eq = strpos($pair, '=');
                if ($eq !== false && strtolower(trim(substr($pair, 0, $eq))) === 'for') {
                    $for = trim(substr($pair, $eq + 1));
                }
            }
            $hops[] = $for;
        }
        return $hops;
    }

    /**
     * $value split at $separator outside quoted strings, in order. It is
     * read from the right, where the trusted proxies wrote their elements:
     * so they are split as they were written whatever the client put at the
     * left (a quote it left open would otherwise run into them).
     * @return list<string>
     */
    private static function splitFromRight(string $value, string $separator): array
    {
        $reversed = strrev($value);
        $length = strlen($reversed);
        $parts = [];
        $quoted = false;
        $start = 0;
        for ($i = strcspn($reversed, "\"$separator"); $i < $length;
             $i += 1 + strcspn($reversed, $quoted ? '"' : "\"$separator", $i + 1)) {
            if ($reversed[$i] === '"') {
                // One after an odd number of backslashes is escaped.
                if (strspn($reversed, '\\', $i + 1) % 2 === 0) {
                    $quoted = !$quoted;
                }
            } else {
                $parts[] = strrev(substr($reversed, $start, $i - $start));
                $start = $i + 1;
            }
        }
        $parts[] = strrev(substr($reversed, $start));
        return array_reverse($parts);
    }
}
