import { describe, expect, it } from 'vitest';
import { isEmail, isPasswordMatch, validatePasswordStrength } from '../../services/textChecks';

describe('text checks of the account screens', () => {
  it.each([
    ['a@b.c', true],
    ['  a@b.de\n', true],
    ['a@b.c.d', true],
    ['a@b.', false],
    ['a@.c', false],
    ['a@bc', false],
    ['a b@c.de', false],
    ['a@b@c.de', false],
    ['@b.de', false],
    ['a@b.d e', false],
    ['a@b\u00a0c.de', false],
  ])('isEmail(%j) is %s', (text, ok) => {
    expect(isEmail(text)).toBe(ok);
  });

  // Long inputs on which a backtracking check took seconds on every key press.
  it.each([
    ['dots between two "@"', 'a@' + '.'.repeat(120_000) + '@', false],
    ['labels before a second "@"', 'a@' + 'b.'.repeat(60_000) + '@', false],
    ['many labels', 'a@' + 'b.'.repeat(60_000) + 'c', true],
    ['a long local part', 'a'.repeat(120_000) + '@b.c', true],
    ['dots to the end', 'a@b' + '.'.repeat(120_000), true],
    ['a space at the end of a long domain', 'a@b.' + 'b'.repeat(120_000) + ' c', false],
  ])('isEmail on %s is %s', (_name, text, ok) => {
    expect(isEmail(text)).toBe(ok);
  });

  it('isEmail accepts exactly what the loose form names, on every short text', () => {
    // The rule as a pattern: fine on short texts, the reference for the one-pass check.
    const form = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;
    const alphabet = ['a', '@', '.', ' ', '\n'];
    const wrong: string[] = [];
    const walk = (prefix: string) => {
      if (isEmail(prefix) !== form.test(prefix.trim())) wrong.push(prefix);
      if (prefix.length < 7) for (const c of alphabet) walk(prefix + c);
    };
    walk('');
    expect(wrong).toEqual([]);
  });

  it('password strength and match', () => {
    expect(validatePasswordStrength('1234567')).toBe('Password must be at least 8 characters long');
    expect(validatePasswordStrength('12345678')).toBeNull();
    expect(validatePasswordStrength('abc', 4)).toBe('Password must be at least 4 characters long');
    expect(isPasswordMatch('', '')).toBe(false);
    expect(isPasswordMatch('same', 'same')).toBe(true);
    expect(isPasswordMatch('same', 'Same')).toBe(false);
  });
});
