// The two word-mark images as data addresses, so the logo needs no request of
// its own (the page's policy admits "data:" images).
import logo1x from './zelvora-logo.png?inline'
import logo2x from './zelvora-logo@2x.png?inline'

export { logo1x, logo2x }
