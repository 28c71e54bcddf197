// Lint run by every build. Its one job so far: no template may insert markup
// from a value (v-html); everything the service, the core or the system sends
// is shown as text.
import vue from 'eslint-plugin-vue'
import vueParser from 'vue-eslint-parser'
import tseslint from 'typescript-eslint'

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['src/**/*.vue'],
    plugins: { vue },
    languageOptions: {
      parser: vueParser,
      parserOptions: { parser: tseslint.parser, ecmaVersion: 'latest', sourceType: 'module', extraFileExtensions: ['.vue'] },
    },
    rules: {
      'vue/no-v-html': 'error',
      'vue/no-v-text-v-html-on-component': 'error',
    },
  },
  {
    files: ['src/**/*.ts'],
    languageOptions: { parser: tseslint.parser, ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      // innerHTML and friends would do in code what v-html does in templates.
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: 'Show values as text (textContent).' },
        { property: 'outerHTML', message: 'Show values as text (textContent).' },
        { property: 'insertAdjacentHTML', message: 'Show values as text.' },
      ],
    },
  },
]
