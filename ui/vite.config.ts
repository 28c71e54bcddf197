import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The built files are embedded into the program and served from its own
// scheme; the development server (port 1420) is only ever used by development
// builds of the program.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  base: '/',
  clearScreen: false,
  // vue-i18n: composition mode only; its message compiler builds a syntax tree
  // and never evaluates code, so the texts work under a policy without eval.
  define: {
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'false',
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    target: 'es2022',
    // Inline data addresses would become inline scripts or styles the policy
    // does not allow; keep every asset a file of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        // The logo (component and its two images) is the one chunk the login
        // screen and the main layout share; it is named after its artwork.
        chunkFileNames: (chunk) =>
          chunk.name === 'ZelvoraLogo' ? 'assets/zelvora-logo@2x-[hash].js' : 'assets/[name]-[hash].js',
        // The font files keep their family and range in their names
        // ("manrope-latin-ext-<hash>.woff2"), without the package's suffixes.
        assetFileNames: (asset) => {
          const font = /^(manrope|bricolage)(?:-grotesque)?-(latin(?:-ext)?)-wght-normal\.woff2$/.exec(asset.names[0] ?? '')
          return font ? `assets/${font[1]}-${font[2]}-[hash][extname]` : 'assets/[name]-[hash][extname]'
        },
      },
    },
  },
})
