// Where the page's npm packages are: `make web` runs npm ci from
// web/package-lock.json in a folder under the build folder
// (build/web-npm by default, SBL_NPM names another), so that nothing is
// written into the source tree. Every script that uses a package loads it
// from there with requirePackage.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const npmDir = resolve(process.env.SBL_NPM ?? join(here, '..', 'build', 'web-npm'));
export const nodeModules = join(npmDir, 'node_modules');
export const requirePackage = createRequire(join(npmDir, 'package.json'));
