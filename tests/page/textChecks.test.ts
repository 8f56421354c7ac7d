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
  ])('isEmail(%j) is %s', (text, ok) => {
    expect(isEmail(text)).toBe(ok);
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
