// The text checks the account screens share.

/** Exactly twelve digits, the first not "0"; tested untrimmed. */
export function isLoginCode(text: string): boolean {
  return /^[1-9][0-9]{11}$/.test(text);
}

const SPACE = /\s/u;

/**
 * Loose form check of what the user typed: something@something.something, no white space
 * and one "@". Done by hand in one pass: as a pattern, the open-ended runs either side of
 * the dot backtrack quadratically on long input, and it runs on every key press.
 */
export function isEmail(text: string): boolean {
  const t = text.trim();
  const at = t.indexOf('@');
  if (at < 1 || t.includes('@', at + 1) || SPACE.test(t)) return false;
  // A dot with at least one character on each side, after the "@".
  return t.slice(at + 2, -1).includes('.');
}

/**
 * A password as every screen checks and sends it: without surrounding white space, as
 * sign-in sends it, so a password set with a trailing space still signs in.
 */
export function passwordOf(typed: string): string {
  return typed.trim();
}

export function validatePasswordStrength(password: string, minLength = 8): string | null {
  return password.length < minLength ? `Password must be at least ${minLength} characters long` : null;
}

export function isPasswordMatch(password: string, confirmation: string): boolean {
  return password !== '' && password === confirmation;
}
