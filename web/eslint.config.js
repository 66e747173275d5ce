// The web linter (npx eslint, run by scripts/check-style): ESLint's
// recommended rules over the app's sources, which run in the browser as
// JSX modules bundled by esbuild.
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    files: ["src/**/*.{js,jsx}"],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: "latest",
      sourceType: "module",
      globals: globals.browser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    rules: {
      ...js.configs.recommended.rules,
      // Components and hooks used only inside JSX look unused to the core
      // rules, which do not follow JSX references.
      // A rest sibling leaves out what it names on purpose.
      "no-unused-vars": ["error", { varsIgnorePattern: "^[A-Z]", args: "none", caughtErrors: "none", ignoreRestSiblings: true }],
      // Names are checked for control characters by a regular expression.
      "no-control-regex": "off",
      eqeqeq: ["error", "always", { null: "ignore" }],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
];
