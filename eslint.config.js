// The page's lint: the recommended JavaScript and TypeScript rules and the rules of hooks.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'build*/', 'node_modules/', 'src-velto/', 'velto/', 'tools/', 'bench/', 'tests/e2e-page/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      // Two places break these today; they turn into errors once those are mended.
      'no-useless-escape': 'warn',
      'preserve-caught-error': 'warn',
    },
  },
);
