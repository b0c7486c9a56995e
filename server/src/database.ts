// A tiny JSON-file database: enough to make "db-open" and "migrate" real
// steps that touch the disk and can really fail.

import { mkdirSync, readFileSync, writeFileSync, renameSync } from "node:fs";
import { dirname } from "node:path";

export const MIGRATIONS = ["001-products", "002-sales", "003-settings"] as const;

interface Contents {
  migrations: string[];
}

export class Database {
  private contents: Contents;

  // `path` null keeps the database in memory (the dev mode passes no DB_PATH).
  private constructor(
    readonly path: string | null,
    contents: Contents,
  ) {
    this.contents = contents;
  }

  static open(path: string | null): Database {
    if (path === null) return new Database(null, { migrations: [] });
    mkdirSync(dirname(path), { recursive: true });
    let text: string;
    try {
      text = readFileSync(path, "utf8");
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "ENOENT") throw error;
      const database = new Database(path, { migrations: [] });
      database.save();
      return database;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(`database file ${path} is corrupt`);
    }
    const migrations = (parsed as Partial<Contents> | null)?.migrations;
    if (!Array.isArray(migrations) || !migrations.every((m) => typeof m === "string")) {
      throw new Error(`database file ${path} is corrupt`);
    }
    return new Database(path, { migrations });
  }

  // Applies the migrations not yet recorded; answers how many ran.
  migrate(): number {
    const missing = MIGRATIONS.filter((m) => !this.contents.migrations.includes(m));
    if (missing.length === 0) return 0;
    this.contents = { migrations: [...this.contents.migrations, ...missing] };
    this.save();
    return missing.length;
  }

  private save(): void {
    if (this.path === null) return;
    // Write beside and rename, so a crash never leaves half a file.
    const temporary = `${this.path}.tmp`;
    writeFileSync(temporary, `${JSON.stringify(this.contents, null, 2)}\n`);
    renameSync(temporary, this.path);
  }
}
