<?xml version="1.0" encoding="UTF-8"?>
<!-- Test sheet: turns <AV1><d when=".."/></AV1> into one dive whose notes carry the parameter;
     a d with a broken attribute makes the run fail. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="label" select="''"/>
  <xsl:output method="xml" encoding="UTF-8"/>
  <xsl:template match="/AV1">
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:for-each select="d">
          <dive date="{@when}">
            <notes>
              <xsl:value-of select="$label"/>
              <xsl:if test="@broken">
                <xsl:value-of select="no-such-function()"/>
              </xsl:if>
              <xsl:if test="@peek">
                <xsl:value-of select="document($label)"/>
              </xsl:if>
            </notes>
          </dive>
        </xsl:for-each>
      </dives>
    </divelog>
  </xsl:template>
</xsl:stylesheet>
