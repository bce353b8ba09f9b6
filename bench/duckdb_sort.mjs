// The DuckDB peer of the csv job: sorts the lines of INPUT by their third comma-separated
// field as a number into OUTPUT, each line kept byte for byte (read as one column, written
// back with its CR LF).
//
//   node duckdb_sort.mjs INPUT OUTPUT   (with @duckdb/node-api installed beside it, in duckdb/)
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, 'duckdb', 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const [input, output] = process.argv.slice(2);
const quoted = (name) => "'" + name.replaceAll("'", "''") + "'";
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
// The first two fields never hold a comma, so the third is the text between the second and
// third commas.
await connection.run(
    `COPY (SELECT line FROM read_csv(${quoted(input)}, columns = {'line': 'VARCHAR'}, delim = '\\x01',
                                      quote = '', escape = '', header = false, auto_detect = false)
           ORDER BY CAST(split_part(line, ',', 3) AS DOUBLE))
     TO ${quoted(output)} (FORMAT csv, HEADER false, DELIMITER '\\x01', QUOTE '', ESCAPE '', NEW_LINE '\\r\\n')`);
