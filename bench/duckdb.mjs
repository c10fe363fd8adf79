// Runs the SQL statements on standard input in an in-memory DuckDB, for bench.py.
import { DuckDBInstance } from "@duckdb/node-api";

let sql = "";
for await (const chunk of process.stdin) sql += chunk;
const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
for (const statement of sql.split(";").map((s) => s.trim()).filter((s) => s)) {
  await connection.run(statement);
}
