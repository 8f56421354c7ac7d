// The text checks the account screens share.

/** Exactly twelve digits, the first not "0"; tested untrimmed. */
export function isLoginCode(text: string): boolean {
  return /^[1-9][0-9]{11}$/.test(text);
}

/** Loose form check of what the user typed: something@something.something. */
export function isEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(text.trim());
}

export function validatePasswordStrength(password: string, minLength = 8): string | null {
  return password.length < minLength ? `Password must be at least ${minLength} characters long` : null;
}

export function isPasswordMatch(password: string, confirmation: string): boolean {
  return password !== '' && password === confirmation;
}
