// X25519 after RFC 7748: the Montgomery ladder over GF(2^255 - 19). Field elements are 16
// signed 64-bit limbs of 16 bits each, so products and carries never overflow; the ladder
// swaps by masks, without branches on secret bits.
#include "x25519_win32.hpp"

namespace kalmird::win32 {

namespace {

using Fe = std::array<std::int64_t, 16>;

void carry(Fe& o) {
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int64_t c = o[i] >> 16;  // floor division, also for negative limbs
        o[i] -= c * 65536;
        if (i < 15) {
            o[i + 1] += c;
        } else {
            o[0] += 38 * c;  // 2^256 = 38 (mod p)
        }
    }
}

Fe add(const Fe& a, const Fe& b) {
    Fe o;
    for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] + b[i];
    return o;
}

Fe sub(const Fe& a, const Fe& b) {
    Fe o;
    for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] - b[i];
    return o;
}

Fe mul(const Fe& a, const Fe& b) {
    std::array<std::int64_t, 31> t{};
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
    }
    for (std::size_t i = 16; i < 31; ++i) t[i - 16] += 38 * t[i];
    Fe o;
    for (std::size_t i = 0; i < 16; ++i) o[i] = t[i];
    carry(o);
    carry(o);
    return o;
}

Fe square(const Fe& a) { return mul(a, a); }

// a^(p - 2) = 1/a; p - 2 = 2^255 - 21 has every bit set but bits 2 and 4.
Fe invert(const Fe& a) {
    Fe c = a;
    for (int bit = 253; bit >= 0; --bit) {
        c = square(c);
        if (bit != 2 && bit != 4) c = mul(c, a);
    }
    return c;
}

void cswap(Fe& a, Fe& b, std::int64_t bit) {
    const std::int64_t mask = -bit;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int64_t t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

Fe unpack(const X25519Key& in) {
    Fe o;
    for (std::size_t i = 0; i < 16; ++i) {
        o[i] =
            static_cast<std::int64_t>(in[2 * i]) | (static_cast<std::int64_t>(in[2 * i + 1]) << 8);
    }
    o[15] &= 0x7fff;  // the u-coordinate's top bit is ignored
    return o;
}

X25519Key pack(const Fe& a) {
    Fe t = a;
    carry(t);
    carry(t);
    carry(t);
    // Now 0 <= t < 2^256 < 3p: subtract p while that does not go below zero.
    for (int round = 0; round < 2; ++round) {
        Fe m;
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::int64_t p_limb = i == 0 ? 0xffed : (i == 15 ? 0x7fff : 0xffff);
            m[i] = t[i] - p_limb - borrow;
            borrow = (m[i] >> 16) & 1;
            m[i] &= 0xffff;
        }
        cswap(t, m, 1 - borrow);  // keep t - p unless it went below zero
    }
    X25519Key out;
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(t[i] & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>((t[i] >> 8) & 0xff);
    }
    return out;
}

}  // namespace

X25519Key x25519(const X25519Key& scalar, const X25519Key& u) {
    X25519Key k = scalar;
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    const Fe x1 = unpack(u);
    Fe x2{}, z2{}, x3 = x1, z3{};
    x2[0] = 1;
    z3[0] = 1;
    Fe a24{};
    a24[0] = 0xdb41;  // 121665 = 0x1db41
    a24[1] = 1;

    std::int64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const std::int64_t bit = (k[static_cast<std::size_t>(t) / 8] >> (t % 8)) & 1;
        swap ^= bit;
        cswap(x2, x3, swap);
        cswap(z2, z3, swap);
        swap = bit;

        const Fe a = add(x2, z2);
        const Fe aa = square(a);
        const Fe b = sub(x2, z2);
        const Fe bb = square(b);
        const Fe e = sub(aa, bb);
        const Fe c = add(x3, z3);
        const Fe d = sub(x3, z3);
        const Fe da = mul(d, a);
        const Fe cb = mul(c, b);
        x3 = square(add(da, cb));
        z3 = mul(x1, square(sub(da, cb)));
        x2 = mul(aa, bb);
        z2 = mul(e, add(aa, mul(a24, e)));
    }
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);
    return pack(mul(x2, invert(z2)));
}

X25519Key x25519_base(const X25519Key& scalar) {
    X25519Key nine{};
    nine[0] = 9;
    return x25519(scalar, nine);
}

}  // namespace kalmird::win32
