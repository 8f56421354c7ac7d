import * as z from 'zod/mini';
import en from 'zod/v4/locales/en.js';

// The small build of zod, with the English issue texts ("Invalid input: expected string,
// received number") that the full build sets up by itself.
z.config(en());

export { z };
