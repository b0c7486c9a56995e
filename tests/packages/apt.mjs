// apt-get and apt-cache for the package tests: they see the packages on this
// machine, the .deb files a test names and the sources it adds in its own
// folder, never the machine's sources. Lists and caches are the test's own,
// so the machine's stay as they are and nothing is fetched: a package whose
// dependencies the install stage did not put here fails to install, saying so.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

function tool(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { maxBuffer: 64 << 20, encoding: 'utf8',
                              env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } },
    (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stdout, stderr }));
      else resolve({ stdout, stderr });
    });
  });
}

// `dir` holds sources.list.d/ (empty unless the test adds a source), lists/
// and cache/.
export function localApt(dir) {
  for (const sub of ['sources.list.d', 'lists/partial', 'cache/archives/partial']) {
    mkdirSync(join(dir, sub), { recursive: true });
  }
  const options = ['-o', 'Dir::Etc::SourceList=/dev/null', '-o', `Dir::Etc::SourceParts=${join(dir, 'sources.list.d')}`,
    '-o', `Dir::State::Lists=${join(dir, 'lists')}`, '-o', `Dir::Cache=${join(dir, 'cache')}`,
    // Another developer's or CI's apt may hold the lock for a while.
    '-o', 'DPkg::Lock::Timeout=600'];
  const aptGet = (args) => tool('apt-get', ['-y', '-q', '--no-install-recommends', ...options, ...args]);
  return {
    sources: join(dir, 'sources.list.d'),
    aptGet,
    cache: (args) => tool('apt-cache', [...options, ...args]),
    // Installs packages (names or .deb paths) after checking that everything
    // they need is here or among them.
    async install(...packages) {
      try {
        await aptGet(['install', '--simulate', ...packages]);
      } catch (error) {
        throw new Error(`${packages.join(' ')} cannot be installed from what is on this machine; tests install ` +
          `nothing from the network, so the install stage (scripts/install-deps) must have put every ` +
          `dependency here first. apt said:\n${error.stdout}${error.stderr}`);
      }
      return aptGet(['install', ...packages]);
    },
  };
}
