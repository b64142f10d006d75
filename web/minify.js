// Shortens a script or the style sheet of the site: comments and blanks go, and local names
// become short (each scope's own names only; properties, globals and quoted
// names stay). Uses the parser and printer that ship with Emscripten.
//
//   node web/minify.js EMSCRIPTEN_ROOT INPUT OUTPUT
'use strict';
const fs = require('fs');
const path = require('path');

const [root, input, output] = process.argv.slice(2);
if (input.endsWith('.css')) {
  // A style sheet: comments, indentation and the blanks beside punctuation go.
  const css = fs.readFileSync(input, 'utf8').replace(/\/\*[^]*?\*\//g, '').replace(/\s+/g, ' ')
    .replace(/ ?([{};,>]) ?/g, '$1').replace(/: /g, ':').replace(/;}/g, '}').trim();
  fs.writeFileSync(output, css + '\n');
  process.exit(0);
}
const acorn = require(require.resolve('acorn', { paths: [root, '/usr/share/nodejs'] }));
const terser = require(path.join(root, 'third_party', 'terser'));

const tree = terser.AST_Node.from_mozilla_ast(acorn.parse(fs.readFileSync(input, 'utf8'), { ecmaVersion: 'latest' }));
tree.figure_out_scope();
tree.compute_char_frequency();
tree.mangle_names();
fs.writeFileSync(output, tree.print_to_string({ beautify: false }) + '\n');
